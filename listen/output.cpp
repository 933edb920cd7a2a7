#include "listen/output.h"

#include <utility>

namespace quillvane {

namespace {

// The backlog that may wait for a reader that has stopped reading; a text
// that would pass it is dropped and named on standard error. A text alone
// in the queue is always taken, whatever its size.
constexpr size_t OUTPUT_QUEUE_BYTES = 16u << 20;
// Texts are written in pieces of this size, so that the end of the listener
// can see a slow reader still taking them.
constexpr size_t OUTPUT_PIECE_BYTES = 1u << 20;

// "1 event", "3 events".
std::string events_text(size_t count) {
  return std::to_string(count) + (count == 1 ? " event" : " events");
}

}  // namespace

std::string mebibytes(size_t bytes) {
  return std::to_string((bytes + (1u << 19)) >> 20) + " MiB";
}

ListenerOutput& listener_output() {
  static ListenerOutput output;
  return output;
}

void ListenerOutput::set_question_terminal(bool shares_output, bool shares_error) {
  Lock lock(lock_);
  screen_.shares_output = shares_output;
  screen_.shares_error = shares_error;
}

// Queues `text` for `stream`. While a question is kept in sight on the
// terminal the text shows on, the text goes above it: the question's rows are
// erased, the text written and the question drawn again, all in one write.
// Returns the text's number as emit does; 0 for a text that went above the
// question, which the question's terminal carries.
size_t ListenerOutput::show(Stream& stream, Lock& lock, std::string text, std::string_view name) {
  bool on_question_terminal = &stream == &question_ ||
                              (&stream == &output_ && screen_.shares_output) ||
                              (&stream == &error_ && screen_.shares_error);
  if (!screen_.open || !on_question_terminal) return emit(stream, lock, std::move(text), name);
  emit(question_, lock, erase_rows(screen_.rows) + text + screen_.text);
  return 0;
}

// One line on standard error saying that `name` was not printed, and why.
void ListenerOutput::name_unprinted(Lock& lock, std::string_view name, const std::string& why) {
  std::string what = name.empty() ? std::string("an event") : std::string(name);
  show(error_, lock, std::string(LISTEN_NAME) + ": not printed: " + what + ": " + why + "\n");
}

// Standard output failed: nothing more is written or answered, and the
// listener ends.
void ListenerOutput::output_failed(Lock& lock, const std::string& why) {
  size_t lost = output_.pending.size();
  output_.failed = true;
  gone_ = true;
  output_.texts_done += lost;
  output_.pending.clear();
  output_.pending_bytes = 0;
  stopping_ = true;
  std::string notice = std::string(LISTEN_NAME) + ": standard output failed (" + why +
                       "); stopping without answering anything more";
  if (lost != 0) notice += "; not printed: " + events_text(lost) + " waiting to be written";
  show(error_, lock, notice + "\n");
  stop_serving(EXIT_SERVE_FAILED);
}

// Queues `text` and, unless another thread is already writing the stream,
// writes the queue out with the lock released around each write. Returns the
// text's number in its stream, 0 when it was not queued (a text for standard
// output is then named on standard error as `name`, with the reason).
size_t ListenerOutput::emit(Stream& stream, Lock& lock, std::string text, std::string_view name) {
  bool is_output = stream.which == StandardStream::Output;
  if (stream.failed) {
    if (is_output) name_unprinted(lock, name, "standard output has failed");
    return 0;
  }
  if (!stream.pending.empty() && stream.pending_bytes + text.size() > OUTPUT_QUEUE_BYTES) {
    if (is_output) {
      name_unprinted(lock, name,
                     "standard output is not keeping up (" + mebibytes(stream.pending_bytes) +
                         " already waiting to be written)");
    }
    return 0;
  }
  size_t number = ++stream.texts_queued;
  stream.pending_bytes += text.size();
  stream.pending.push_back(std::move(text));
  if (stream.writing) return number;
  stream.writing = true;
  while (!stream.pending.empty() && !stream.failed) {
    std::string next = std::move(stream.pending.front());
    stream.pending.pop_front();
    stream.pending_bytes -= next.size();
    lock.unlock();
    std::string why;
    bool written = true;
    for (size_t at = 0; written && at < next.size(); at += OUTPUT_PIECE_BYTES) {
      written = write_standard_stream(stream.which,
                                      std::string_view(next).substr(at, OUTPUT_PIECE_BYTES), why);
      ++pieces_written_;
    }
    lock.lock();
    ++stream.texts_done;
    if (!written && !is_output) {  // nothing more can be said
      stream.failed = true;
      stream.texts_done += stream.pending.size();
      stream.pending.clear();
      stream.pending_bytes = 0;
    } else if (!written) {
      output_failed(lock, why);
    }
    drained_.notify_all();
  }
  stream.writing = false;
  drained_.notify_all();
  return number;
}

bool ListenerOutput::print_event(std::string text, const std::function<bool()>& take,
                                 const std::function<std::string()>& label, size_t& number) {
  Lock lock(lock_);
  if (!take()) return false;
  if (output_.pending.empty() || output_.failed) {
    number = show(output_, lock, std::move(text));
  } else {
    // Named only when it is dropped; the label is worked out without the lock.
    lock.unlock();
    std::string name = label();
    lock.lock();
    number = show(output_, lock, std::move(text), name);
  }
  return true;
}

bool ListenerOutput::wait_until_written(size_t number) {
  Lock lock(lock_);
  drained_.wait(lock, [&] { return output_.texts_done >= number || output_.failed || stopping_; });
  return output_.texts_done >= number && !output_.failed;
}

void ListenerOutput::print_error(std::string text) {
  Lock lock(lock_);
  show(error_, lock, std::move(text));
}

void ListenerOutput::print_question_lines(std::string text) {
  Lock lock(lock_);
  show(question_, lock, std::move(text));
}

void ListenerOutput::open_question(QuestionText question, std::string above) {
  Lock lock(lock_);
  auto drained = [](const Stream& stream) { return !stream.writing && stream.pending.empty(); };
  // Events and notices printed before the question show above it, not after.
  drained_.wait_for(lock, OUTPUT_DRAIN_WAIT, [&] {
    return (!screen_.shares_output || drained(output_)) &&
           (!screen_.shares_error || drained(error_));
  });
  screen_.open = true;
  screen_.text = question.text;
  screen_.rows = question.rows;
  emit(question_, lock, std::move(above) + std::move(question.text));
}

void ListenerOutput::redraw_question(QuestionText question) {
  Lock lock(lock_);
  if (!screen_.open) return;
  std::string shown = erase_rows(screen_.rows) + question.text;
  screen_.text = std::move(question.text);
  screen_.rows = question.rows;
  emit(question_, lock, std::move(shown));
}

void ListenerOutput::reopen_question(QuestionText question) {
  Lock lock(lock_);
  if (!screen_.open) return;
  screen_.text = question.text;
  screen_.rows = question.rows;
  emit(question_, lock, "\r\n" + std::move(question.text));
}

void ListenerOutput::close_question(std::string last_lines) {
  Lock lock(lock_);
  screen_.open = false;
  screen_.text.clear();
  if (!last_lines.empty()) emit(question_, lock, std::move(last_lines));
}

void ListenerOutput::stop() {
  Lock lock(lock_);
  stopping_ = true;
  drained_.notify_all();  // replies waiting for their text to be written give up
}

void ListenerOutput::drain() {
  // What is queued gets time to be written: after a stop signal a moment,
  // else as long as the reader keeps taking it, so that a slow reader gets
  // every event; a reader that stopped reading cannot hold the process
  // longer than that.
  Lock lock(lock_);
  auto drained = [this] {
    for (const Stream* stream : {&output_, &error_, &question_}) {
      if (stream->writing || !stream->pending.empty()) return false;
    }
    return true;
  };
  std::chrono::milliseconds stall = stopping_ ? OUTPUT_DRAIN_WAIT : OUTPUT_STALL_WAIT;
  for (;;) {
    size_t pieces = pieces_written_;
    if (drained_.wait_for(lock, stall, drained)) break;
    if (stopping_ || pieces_written_ == pieces) break;
  }
  size_t unwritten = output_.texts_queued - output_.texts_done;
  if (unwritten != 0 && !output_.failed) {
    std::string notice = std::string(LISTEN_NAME) + ": not printed: " + events_text(unwritten) +
                         ": standard output did not take " + (unwritten == 1 ? "it" : "them") +
                         " before the end\n";
    lock.unlock();
    std::string why;
    write_standard_stream(StandardStream::Error, notice, why);
  }
}

}  // namespace quillvane
