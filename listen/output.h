#pragma once
// Everything the listener prints goes through one queue per stream (standard
// output, standard error, the question's terminal), so that lines of
// concurrent clients never mix, and an open question stays the last rows of
// its terminal: text for that terminal is printed above it and the question
// drawn again below. The lock guards only the queues and the counters, never
// a write: a reader that stops reading standard output can block the thread
// that writes, but not shutdown, the question or the other streams.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "listen/listen.h"
#include "listen/question.h"

namespace quillvane {

// "2 MiB".
std::string mebibytes(size_t bytes);

class ListenerOutput {
 public:
  // Which standard streams show on the question's terminal; set once before serving.
  void set_question_terminal(bool shares_output, bool shares_error);

  // An event's text for standard output, when `take` (run under the lock, so
  // that taking and queuing are one step) agrees. Returns false when it was
  // not taken; `number` is the text's number on standard output, 0 when it
  // went above the question or was dropped (then named on standard error as
  // `label()` says).
  bool print_event(std::string text, const std::function<bool()>& take,
                   const std::function<std::string()>& label, size_t& number);
  // Waits until text `number` of standard output has been written; false
  // when it was not (standard output failed, or the listener stopped first).
  bool wait_until_written(size_t number);

  // Lines on standard error, and lines about the question on its terminal.
  void print_error(std::string text);
  void print_question_lines(std::string text);

  // Draws a question, which stays the last rows of its terminal until
  // closed; `above` is printed once before it.
  void open_question(QuestionText question, std::string above);
  // Draws the open question anew in place: its rows are known exactly (no
  // row reaches the terminal's last column) and fit the terminal, so the
  // cursor moves back over them and over nothing else.
  void redraw_question(QuestionText question);
  // Draws it again below whatever the terminal shows now, erasing nothing.
  void reopen_question(QuestionText question);
  // The question is done: it stays where it is, followed by `last_lines`.
  void close_question(std::string last_lines);

  // The listener is stopping: waits for written text give up.
  void stop();
  bool stopping() const { return stopping_; }
  // Standard output has failed: nothing more is answered.
  bool gone() const { return gone_; }

  // Gives queued text time to be written (OUTPUT_DRAIN_WAIT after a stop,
  // else as long as it makes progress) and names on standard error what
  // standard output did not take.
  void drain();

 private:
  struct Stream {
    explicit Stream(StandardStream stream) : which(stream) {}
    StandardStream which;
    std::deque<std::string> pending;
    size_t pending_bytes = 0;
    bool writing = false;  // a thread is writing this stream's queue
    size_t texts_queued = 0;
    size_t texts_done = 0;  // written, or given up when the stream failed
    bool failed = false;    // a write failed: nothing more is written
  };
  // The question kept in sight at the bottom of its terminal.
  struct QuestionScreen {
    bool shares_output = false;
    bool shares_error = false;
    bool open = false;
    std::string text;  // as drawn
    size_t rows = 0;   // rows it takes on the terminal
  };
  using Lock = std::unique_lock<std::mutex>;

  size_t show(Stream& stream, Lock& lock, std::string text, std::string_view name = {});
  size_t emit(Stream& stream, Lock& lock, std::string text, std::string_view name = {});
  void name_unprinted(Lock& lock, std::string_view name, const std::string& why);
  void output_failed(Lock& lock, const std::string& why);

  std::mutex lock_;
  std::condition_variable drained_;
  Stream output_{StandardStream::Output};
  Stream error_{StandardStream::Error};
  Stream question_{StandardStream::Question};
  QuestionScreen screen_;
  std::atomic<size_t> pieces_written_{0};
  std::atomic<bool> gone_{false};
  std::atomic<bool> stopping_{false};
};

// The listener's one output, for the whole process.
ListenerOutput& listener_output();

}  // namespace quillvane
