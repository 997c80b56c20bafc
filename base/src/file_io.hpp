#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "base/src/result.hpp"

namespace base {

// What the programs create in a shop's data directory and archives is the
// owner's and the group's alone, whatever the umask lets through.
inline constexpr mode_t kSharedFileMode = 0640;
inline constexpr mode_t kSharedFolderMode = 0750;

struct FileError {
    bool not_found = false;  // the file does not exist: many loaders fall back on defaults then
    std::string message;     // the system's text ("No such file or directory", ...)
};

// The whole file as bytes.
Result<std::string, FileError> read_file(const std::filesystem::path& path);

// The bytes of a whole file, in memory not cleared before they were read
// into it: for files read whole at start-up, where clearing would cost about
// as much as the reading.
class FileBytes {
  public:
    std::string_view view() const { return {data_.get(), size_}; }

  private:
    friend Result<FileBytes, FileError> read_file_bytes(const std::filesystem::path& path);
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
};
Result<FileBytes, FileError> read_file_bytes(const std::filesystem::path& path);

// The whole of a regular file into `bytes`, whose memory serves call after
// call; any other kind of file (a pipe, a folder) is refused, as reading it
// could wait for ever or make no sense.
Result<void, FileError> read_regular_file_into(const std::filesystem::path& path, std::string& bytes);

// The whole file, which must be UTF-8 text; otherwise the error is kNotUtf8.
Result<std::string, FileError> read_text_file(const std::filesystem::path& path);
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// Whether the file can be read and holds exactly `bytes`: compared piece by
// piece, so that a caller holding what it last read or wrote learns whether
// the file changed since without reading it whole.
bool file_holds(const std::filesystem::path& path, std::string_view bytes);

// Where an atomic write failed: callers that report the two steps apart (a
// file that could not be written, or one that could not take the old one's
// place) look at `renaming`.
struct AtomicWriteError {
    bool renaming = false;
    std::string message;  // "{path}: {system text}"
    bool exists = false;  // create_file_atomic found a file at the path, which it left alone
};

// Replaces `path` so that a reader sees either the old file whole or the new one
// whole: the bytes go to a uniquely named temporary file beside it (created with
// `mode`, never widened; "name.{pid}-{n}.ext.tmp"), are forced to disk, and the
// file is renamed over the old one before the folder itself is forced to disk.
// A failure removes the temporary file.
Result<void, AtomicWriteError> replace_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                   mode_t mode = kSharedFileMode);

// Makes `path` and any missing folder above it with `mode` (the umask may
// narrow it); folders already there keep the mode they have. The error names
// the folder that could not be made.
Status create_folders(const std::filesystem::path& path, mode_t mode = kSharedFolderMode);

// The same for a file that must not be there yet: the whole new file takes
// the name only when nothing holds it, else it fails with `exists` set and
// the file that is there stays as it was.
Result<void, AtomicWriteError> create_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                  mode_t mode = kSharedFileMode);

// The two steps of replace_file_atomic, for a caller that checks the new file
// before it takes the old one's place: the bytes in a new temporary file
// beside `path`, forced to disk (its path; a failure removes it), ...
Result<std::filesystem::path, AtomicWriteError> write_temporary_beside(const std::filesystem::path& path,
                                                                      std::string_view bytes, mode_t mode = kSharedFileMode);
// ... and that file renamed over `path`, then the folder forced to disk. A
// failure removes the temporary file.
Result<void, AtomicWriteError> rename_over(const std::filesystem::path& temporary, const std::filesystem::path& path);

// Takes the file's bytes piece by piece.
using ByteSink = std::function<Status(std::string_view bytes)>;

// replace_file_atomic for a file too large to hold in memory: `produce`
// hands the bytes to the sink it is given and may stop with its own error.
// Either way nothing but the whole new file ever stands at `path`.
Result<void, AtomicWriteError> replace_file_atomic_streamed(const std::filesystem::path& path,
                                                            const std::function<Status(const ByteSink&)>& produce,
                                                            mode_t mode = kSharedFileMode);

// The same with the plain error.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode = kSharedFileMode);

// One file of an edit that changes several at once.
struct StagedFile {
    std::filesystem::path path;
    std::string bytes;
    mode_t mode = kSharedFileMode;
};

// Replaces several files as write_file_atomic does, with the steps staged so
// that an edit never stops half-way for want of disk space or a folder: every
// temporary file is written and forced to disk first (a failure removes them
// all and changes nothing), then they are renamed in the given order, then
// their folders are forced to disk. A failed rename leaves the files before it
// replaced and removes the remaining temporary files.
Status write_files_atomic(std::span<const StagedFile> files);

}  // namespace base
