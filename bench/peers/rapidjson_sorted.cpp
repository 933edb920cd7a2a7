// Peer: RapidJSON's DOM with the relay's output rules. Parses standard input
// in place (strict JSON, UTF-8 checked, doubles read exactly), sorts every
// object's members by the bytes of their keys, writes compact JSON.

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstring>

#include "read_stdin.h"

namespace {

using rapidjson::Value;

bool key_less(const Value::Member& a, const Value::Member& b) {
  size_t la = a.name.GetStringLength();
  size_t lb = b.name.GetStringLength();
  int c = std::memcmp(a.name.GetString(), b.name.GetString(), std::min(la, lb));
  return c != 0 ? c < 0 : la < lb;
}

void sort_keys(Value& value) {
  if (value.IsObject()) {
    std::sort(value.MemberBegin(), value.MemberEnd(), key_less);
    for (auto& member : value.GetObject()) sort_keys(member.value);
  } else if (value.IsArray()) {
    for (auto& item : value.GetArray()) sort_keys(item);
  }
}

}  // namespace

int main() {
  StdinBytes input = read_stdin(1);
  rapidjson::Document document;
  constexpr unsigned FLAGS = rapidjson::kParseInsituFlag | rapidjson::kParseValidateEncodingFlag |
                             rapidjson::kParseFullPrecisionFlag;
  document.ParseInsitu<FLAGS>(input.data);
  if (document.HasParseError()) {
    std::fprintf(stderr, "parse error at %zu: %s\n", document.GetErrorOffset(),
                 rapidjson::GetParseError_En(document.GetParseError()));
    return 1;
  }
  sort_keys(document);
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> writer(out);
  document.Accept(writer);
  out.Put('\n');
  write_stdout(out.GetString(), out.GetSize());
  return 0;
}
