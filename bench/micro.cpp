// bench_micro: the relay's steps in process, per fixture, with Google Benchmark.
//
//   parse/F    copy the input into a fresh buffer and read it (the relay reads
//              stdin into such a buffer; the copy is small next to the parse)
//   clip/F     clip_long_strings on a freshly read document (the read is not timed)
//   encode/F   encode_json_line of the document the relay sends (enriched, clipped);
//              bytes/s counts the line's bytes
//   relay/F    copy, read, enrich, clip and encode: the whole in-process work
//
// parse, clip and relay count the fixture's bytes, so their MB/s compare with
// the whole-process figures.
//
// And per number, on 2^16 doubles of two kinds (printed: as languages print
// them, 15 to 17 significant digits near 1; exponents: the whole range,
// subnormals included), each as its shortest text:
//
//   from_chars/K     std::from_chars of the text, the reader's conversion
//   format_double/K  the relay's shortest text of the double
//   read/K           the relay's own conversion of the text (digits gathered,
//                    then the quick rounding or from_chars when it cannot decide)
//   literal/K        the relay's text of the literal as a kept member gets it:
//                    its own digits when they are the shortest, else converted
//                    and written anew (the grammar's scan is not timed)
//
// items/s there counts numbers.
//
// Usage: bench_micro FIXTURE_DIRECTORY [Google Benchmark flags]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "event/clip.h"
#include "event/enrich.h"
#include "json/json.h"
#include "json/number_read.h"
#include "json/number_write.h"

namespace {

using quillvane::ByteBuffer;
using quillvane::JsonDocument;

constexpr const char* FIXTURES[] = {"typical.json",
                                    "post_1mb.json",
                                    "numbers_16mb.json",
                                    "mixed_64mb.json",
                                    "strings_64mb.json",
                                    "printed_dropped_16mb.json",
                                    "printed_kept_16mb.json",
                                    "exponents_dropped_16mb.json",
                                    "exponents_kept_16mb.json"};

std::optional<std::string> read_file(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  std::string bytes;
  char chunk[1 << 16];
  size_t count;
  while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, count);
  std::fclose(file);
  return bytes;
}

JsonDocument parse(const std::string& input) {
  std::optional<JsonDocument> document = quillvane::parse_json_object(ByteBuffer(input));
  if (!document) {
    std::fputs("bench_micro: the relay's reader refused a fixture\n", stderr);
    std::exit(1);
  }
  return std::move(*document);
}

void reshape(JsonDocument& document) {
  quillvane::enrich_event(document, "PostToolUse", "claude");
  quillvane::clip_long_strings(document);
}

void bench_parse(benchmark::State& state, const std::string* input) {
  for (auto _ : state) {
    JsonDocument document = parse(*input);
    benchmark::DoNotOptimize(document.members.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input->size()));
}

void bench_clip(benchmark::State& state, const std::string* input) {
  for (auto _ : state) {
    JsonDocument document = parse(*input);
    auto start = std::chrono::steady_clock::now();
    quillvane::clip_long_strings(document);
    benchmark::ClobberMemory();
    auto stop = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input->size()));
}

void bench_encode(benchmark::State& state, const std::string* input) {
  JsonDocument document = parse(*input);
  reshape(document);
  size_t line_bytes = 0;
  for (auto _ : state) {
    ByteBuffer line = quillvane::encode_json_line(document);
    line_bytes = line.size;
    benchmark::DoNotOptimize(line.data);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line_bytes));
  state.counters["line_bytes"] = static_cast<double>(line_bytes);
}

void bench_relay(benchmark::State& state, const std::string* input) {
  for (auto _ : state) {
    JsonDocument document = parse(*input);
    reshape(document);
    ByteBuffer line = quillvane::encode_json_line(document);
    benchmark::DoNotOptimize(line.data);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input->size()));
}

// ---- single numbers ----

struct NumberSet {
  std::vector<double> values;
  std::vector<std::string> texts;                  // each value's shortest text
  std::vector<quillvane::NumberLiteral> literals;  // the texts as the grammar scans them
};

NumberSet number_set(bool whole_range) {
  std::mt19937_64 random(whole_range ? 0xE0 : 0x17);
  NumberSet set;
  constexpr size_t COUNT = 1 << 16;
  while (set.values.size() < COUNT) {
    uint64_t bits = random();
    double value;
    if (whole_range) {
      bits &= ~(uint64_t{0x7FF} << 52);
      bits |= (random() % 2047) << 52;  // finite
      std::memcpy(&value, &bits, sizeof value);
    } else if (bits & 1) {
      value = static_cast<double>(bits >> 11) * 0x1p-53;  // Math.random()
    } else {
      bits = (bits >> 12) | (uint64_t{1023} + random() % 20) << 52;  // 1 to 2^20
      std::memcpy(&value, &bits, sizeof value);
    }
    if (value == 0) continue;
    char text[64];
    char* end = std::to_chars(text, text + sizeof text, value).ptr;
    set.values.push_back(value);
    set.texts.emplace_back(text, end);
  }
  for (std::string& text : set.texts) {
    quillvane::NumberLiteral literal{};
    quillvane::scan_number(text.data(), text.data() + text.size(), literal);
    set.literals.push_back(literal);
  }
  return set;
}

void bench_read(benchmark::State& state, const NumberSet* set) {
  for (auto _ : state) {
    for (const quillvane::NumberLiteral& literal : set->literals) {
      double value = 0;
      quillvane::literal_double(literal, quillvane::decimal_digits(literal), value);
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * set->literals.size()));
}

void bench_literal(benchmark::State& state, const NumberSet* set) {
  char out[32];
  for (auto _ : state) {
    for (const quillvane::NumberLiteral& literal : set->literals) {
      size_t length = quillvane::format_number_literal(literal, out);
      benchmark::DoNotOptimize(length);
      benchmark::DoNotOptimize(out[0]);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * set->literals.size()));
}

void bench_from_chars(benchmark::State& state, const NumberSet* set) {
  for (auto _ : state) {
    for (const std::string& text : set->texts) {
      double value;
      std::from_chars(text.data(), text.data() + text.size(), value);
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * set->texts.size()));
}

void bench_format_double(benchmark::State& state, const NumberSet* set) {
  char out[32];
  for (auto _ : state) {
    for (double value : set->values) {
      size_t length = quillvane::format_double(value, out);
      benchmark::DoNotOptimize(length);
      benchmark::DoNotOptimize(out[0]);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * set->values.size()));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FIXTURE_DIRECTORY [benchmark flags]\n", argv[0]);
    return 2;
  }
  // The inputs live until the end of main; the benchmarks keep pointers to them.
  std::vector<std::pair<std::string, std::string>> inputs;
  inputs.reserve(std::size(FIXTURES));
  for (const char* name : FIXTURES) {
    std::optional<std::string> bytes = read_file(std::string(argv[1]) + "/" + name);
    if (!bytes) {
      std::fprintf(stderr, "bench_micro: cannot read %s/%s\n", argv[1], name);
      return 1;
    }
    inputs.emplace_back(name, std::move(*bytes));
  }
  for (const auto& [name, bytes] : inputs) {
    const std::string* input = &bytes;
    benchmark::RegisterBenchmark(("parse/" + name).c_str(), bench_parse, input);
    // Each clip needs a fresh document whose read is not timed; a fixed count
    // keeps those untimed reads to about 256 MiB per fixture.
    int64_t clips = static_cast<int64_t>((256u << 20) / bytes.size());
    clips = std::clamp<int64_t>(clips, 5, 100000);
    benchmark::RegisterBenchmark(("clip/" + name).c_str(), bench_clip, input)
        ->UseManualTime()
        ->Iterations(clips);
    benchmark::RegisterBenchmark(("encode/" + name).c_str(), bench_encode, input);
    benchmark::RegisterBenchmark(("relay/" + name).c_str(), bench_relay, input);
  }
  const NumberSet printed = number_set(false);
  const NumberSet exponents = number_set(true);
  for (const auto& [kind, set] :
       {std::pair{"printed", &printed}, std::pair{"exponents", &exponents}}) {
    benchmark::RegisterBenchmark((std::string("from_chars/") + kind).c_str(), bench_from_chars,
                                 set);
    benchmark::RegisterBenchmark((std::string("format_double/") + kind).c_str(),
                                 bench_format_double, set);
    benchmark::RegisterBenchmark((std::string("read/") + kind).c_str(), bench_read, set);
    benchmark::RegisterBenchmark((std::string("literal/") + kind).c_str(), bench_literal, set);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
