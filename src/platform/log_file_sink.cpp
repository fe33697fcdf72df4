#include "platform/log_file_sink.h"

#include <spdlog/common.h>

#include <system_error>

#include "platform/utf8_path.h"

namespace tarvo {

RotatingLogFile::RotatingLogFile(std::filesystem::path file, std::size_t maxBytes, std::size_t keptFiles)
    : file_(std::move(file)), maxBytes_(maxBytes), keptFiles_(keptFiles) {
  open(std::ios::app);
  std::error_code ec;
  const auto existing = std::filesystem::file_size(file_, ec);
  size_ = ec ? 0 : static_cast<std::size_t>(existing);
}

std::filesystem::path RotatingLogFile::olderFile(const std::filesystem::path& file, std::size_t n) {
  if (n == 0) return file;
  std::filesystem::path older = file;
  older.replace_filename(file.stem().native() + std::filesystem::path("." + std::to_string(n)).native() +
                         file.extension().native());
  return older;
}

void RotatingLogFile::open(std::ios::openmode mode) {
  out_.close();
  out_.clear();
  out_.open(file_, std::ios::binary | std::ios::out | mode);
  if (!out_) throw spdlog::spdlog_ex("cannot open " + pathToUtf8(file_) + " for writing");
}

void RotatingLogFile::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  if (!out_.is_open()) open(std::ios::app);  // a rotation that could not open the new file
  if (size_ > 0 && size_ + formatted.size() > maxBytes_) rotate();
  out_.write(formatted.data(), static_cast<std::streamsize>(formatted.size()));
  size_ += formatted.size();
}

void RotatingLogFile::flush_() { out_.flush(); }

// A rename that fails (the file held open by another program on Windows) leaves the older files as
// they are; the current file is then started afresh all the same, so the log never stops.
void RotatingLogFile::rotate() {
  out_.close();
  std::error_code ec;
  for (std::size_t n = keptFiles_; n > 0; --n) {
    const std::filesystem::path from = olderFile(file_, n - 1);
    if (!std::filesystem::exists(from, ec)) continue;
    std::filesystem::remove(olderFile(file_, n), ec);
    std::filesystem::rename(from, olderFile(file_, n), ec);
  }
  size_ = 0;
  open(std::ios::trunc);
}

}  // namespace tarvo
