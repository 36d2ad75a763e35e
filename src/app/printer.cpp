#include "printer.h"

#include "interrupt.h"

namespace tessalind {

Printer::Printer(std::ostream& out, bool terminal, int columns)
    : out_(out), terminal_(terminal), columns_(columns) {}

void Printer::begin(const std::vector<std::string>& opening) {
  std::lock_guard<std::mutex> locked(lock_);
  blocks_.assign(opening.size(), Block());
  for (std::size_t i = 0; i < opening.size(); ++i) blocks_[i].pending = opening[i];
  front_ = 0;
  advance();
}

// Out at once and whole, so that an interrupt finds on the console all that was said.
void Printer::write(const std::string& text) {
  if (text.empty()) return;
  erase_progress();
  send(text);
}

// A console that takes no more can no longer be told what exists: the run stops as an
// interrupt stops it, rather than finish files no one is told of.
void Printer::send(const std::string& bytes) {
  out_ << bytes << std::flush;
  stop_if_console_gone(out_);
}

void Printer::erase_progress() {
  if (!progress_shown_) return;
  send(erased_line(columns_));
  progress_shown_ = false;
  clear_line_on_interrupt(false);
}

void Printer::print(std::size_t job, const std::string& text) {
  std::lock_guard<std::mutex> locked(lock_);
  if (job != front_) {
    blocks_[job].pending += text;
    return;
  }
  HeldInterrupts held;
  write(text);
}

void Printer::progress(std::size_t job, const RunProgress& progress) {
  std::lock_guard<std::mutex> locked(lock_);
  if (!terminal_ || job != front_ || !worth_drawing(progress, progress_shown_)) return;
  HeldInterrupts held;
  send(redrawn_progress_line(progress, columns_));
  progress_shown_ = true;
  clear_line_on_interrupt(true);
}

void Printer::end_progress(std::size_t job) {
  std::lock_guard<std::mutex> locked(lock_);
  if (job != front_) return;
  HeldInterrupts held;
  erase_progress();
}

void Printer::finish(std::size_t job, const std::string& output) {
  std::lock_guard<std::mutex> locked(lock_);
  blocks_[job].finished = true;
  blocks_[job].output = output;
  advance();
}

// Shows what the job in front has waiting and, while that job has ended, lets its output go
// and moves on to the next. Printing a block and letting its output go are one step to an
// interrupt: what the console says was done is what exists afterwards.
void Printer::advance() {
  while (front_ < blocks_.size()) {
    Block& block = blocks_[front_];
    HeldInterrupts held;
    write(block.pending);
    block.pending.clear();
    if (!block.finished) return;
    if (!block.output.empty()) forget_on_interrupt(block.output);
    ++front_;
  }
}

}  // namespace tessalind
