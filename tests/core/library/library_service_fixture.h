// A library service on a temporary database with a recording fake tag
// reader and writer, for the service tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/library/library_service.h"
#include "tests/core/library/library_test_util.h"

namespace vek::test {

// Shared with the service's worker thread: the test reads it after the
// service went idle (the status lock orders the accesses).
struct FakeTags {
  std::mutex mutex;
  std::vector<std::filesystem::path> reads;
  std::vector<std::pair<std::filesystem::path, core::api::LibraryTagChange>> writes;
  std::function<void(const std::filesystem::path&)> onRead;  // runs on the worker thread
  std::optional<std::string> writeError;
  // What every read gives instead of tags, as when the tag reader's module
  // cannot be loaded.
  std::optional<std::string> readError;

  void setOnRead(std::function<void(const std::filesystem::path&)> hook) {
    std::lock_guard lock(mutex);
    onRead = std::move(hook);
  }
  void setWriteError(std::optional<std::string> error) {
    std::lock_guard lock(mutex);
    writeError = std::move(error);
  }
  void setReadError(std::optional<std::string> error) {
    std::lock_guard lock(mutex);
    readError = std::move(error);
  }
  std::size_t readCount() {
    std::lock_guard lock(mutex);
    return reads.size();
  }
};

class LibraryServiceTest : public ::testing::Test {
 protected:
  std::filesystem::path database() const { return dir / "library.db"; }
  std::filesystem::path music() const { return dir / "music"; }

  // `prepare` may set up the two connections (a: the main thread's, b: the
  // worker's) before the service takes them over.
  void start(const std::function<void(core::library::Connection& a, core::library::Connection& b)>& prepare = {}) {
    auto a = core::library::Connection::open(database());
    ASSERT_TRUE(a) << a.error();
    auto b = core::library::Connection::open(database());
    ASSERT_TRUE(b) << b.error();
    if (prepare) {
      prepare(*a, *b);
    }
    std::shared_ptr<FakeTags> state = tags;
    service = std::make_unique<core::library::LibraryService>(
        std::move(*a), std::move(*b),
        [state](const std::filesystem::path& file) -> std::expected<core::library::TrackTags, std::string> {
          std::function<void(const std::filesystem::path&)> hook;
          std::optional<std::string> error;
          {
            std::lock_guard lock(state->mutex);
            state->reads.push_back(file);
            hook = state->onRead;
            error = state->readError;
          }
          if (hook) {
            hook(file);
          }
          if (error) {
            return std::unexpected(*error);
          }
          return core::library::TrackTags{.artist = "Artist", .title = file.stem().string(), .duration = 60.0};
        },
        [state](const std::filesystem::path& file,
                const core::api::LibraryTagChange& change) -> std::expected<void, std::string> {
          std::lock_guard lock(state->mutex);
          state->writes.emplace_back(file, change);
          if (state->writeError) {
            return std::unexpected(*state->writeError);
          }
          return {};
        });
  }

  core::api::LibraryStatus status() { return service->status(); }

  bool idle() {
    return waitFor([&] {
      const auto s = service->status();
      return !s.busy && s.pendingJobs == 0;
    });
  }

  // Requests a scan and waits until it (and every queued job) is done.
  void scanNow() {
    service->requestScan();
    ASSERT_TRUE(idle());
  }

  // Empty files named name0.mp3 ... under the folder.
  static void makeFiles(const std::filesystem::path& folder, int count, const std::string& name = "track") {
    std::filesystem::create_directories(folder);
    for (int i = 0; i < count; ++i) {
      writeFile(folder / (name + std::to_string(i) + ".mp3"), "");
    }
  }

  std::int64_t idOf(const std::filesystem::path& file) {
    RawDb raw(database());
    return raw.integer("SELECT coalesce((SELECT id FROM tracks WHERE path = '" + file.string() + "'), 0)");
  }

  TempDir dir;
  std::shared_ptr<FakeTags> tags = std::make_shared<FakeTags>();
  std::unique_ptr<core::library::LibraryService> service;
};

}  // namespace vek::test
