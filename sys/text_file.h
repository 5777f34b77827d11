#pragma once
// Text files through 512-byte buffers, and the open-file table.

#include <cstdint>
#include <string>
#include <string_view>

#include "sys/service.h"

namespace kestin {

enum class FileMode { Reading, Writing, Appending };

/// A handle on an entry of the open-file table. It stays a valid value after the
/// file is closed: closing it again does nothing.
struct TextFile {
    std::uint32_t id = 0;   ///< 0: no file
    friend bool operator==(TextFile, TextFile) = default;
};

TextFile openForReading(std::string_view name, Call call = {});
TextFile openForWriting(std::string_view name, Call call = {});
TextFile openForAppending(std::string_view name, Call call = {});
/// The text's bytes and CR LF; error 54 in reading mode.
void writeLine(TextFile file, std::string_view text, Call call = {});
/// Writes what is left (flushing a written file to disk) and closes; a file no
/// longer open is passed over.
void closeFile(TextFile file, Call call = {});
void closeAllFiles(Call call = {});
/// Closes all files; the current drive stays as it was.
void resetFiles(Call call = {});

/// The next data byte of a file in reading mode, or -1 at the end of the data (the
/// physical end or the first Ctrl-Z; once reached, always -1). For item input.
int readByte(TextFile file, const Inner& at);
/// Puts the byte last read back; the next readByte returns it again (one byte).
void unreadByte(TextFile file);
bool isOpen(TextFile file);
/// The full name the file was opened under, as in C:\KESTIN\KESTIN.CFG.
std::string fullNameOf(TextFile file);

/// Closes every file while the program ends: failures are passed over.
void closeAllFilesQuietly();
/// Resets the open-file table (installRuntime); closes nothing.
void resetFileTable();

}  // namespace kestin
