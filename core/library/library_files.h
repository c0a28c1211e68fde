// Small file-system functions of the library: which files are audio files,
// the facts the scan compares, the recorded folder list and the missing-file
// pass. They run on the thread that owns the connection they are given.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/library/database.h"
#include "core/library/track_rows.h"

namespace vek::core::library {

// True for names ending in .mp3, .ogg, .wav or .flac, ASCII case ignored.
bool isAudioFile(const std::filesystem::path& file);

// Last-write time and size (following links), or "cannot read " + path + ": "
// + the system's reason.
std::expected<FileFacts, std::string> readFileFacts(const std::filesystem::path& file);

// Steps a "SELECT path FROM folders ..." statement to its end and resets it.
std::expected<std::vector<std::filesystem::path>, std::string> readFolderPaths(Statement& statement);

// Marks every track whose file is not a regular file as missing and clears
// the mark of one that came back. The files are looked at outside any
// transaction (stopping between two once `stop` is set), then the marks that
// change are written in one write transaction, which lets a write announced
// on the connection's writeTurns in between two marks. Empty on success, else
// the first error text.
std::string checkMissing(Connection& connection, const std::atomic<bool>& stop);

}  // namespace vek::core::library
