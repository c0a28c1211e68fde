// The program's start-up and shutdown, driven as a user would: the vek
// program in a temporary home folder, playing into a private PulseAudio
// server.
#include "main/startup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "core/library/database.h"
#include "main/parallel_start.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/child_process.h"
#include "tests/support/cut_short_replacement.h"
#include "tests/support/deadline.h"
#include "tests/support/file_contents.h"
#include "tests/support/pulse_server.h"
#include "tests/support/wav_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vek::test::ChildProcess;
using vek::test::PulseServer;
using vek::test::TempFolder;

std::vector<float> sine(double seconds, double frequency) {
  const auto frames = static_cast<std::size_t>(seconds * 48000);
  std::vector<float> samples(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto v = static_cast<float>(0.5 * std::sin(2 * M_PI * frequency * static_cast<double>(i) / 48000));
    samples[2 * i] = v;
    samples[2 * i + 1] = v;
  }
  return samples;
}

std::int64_t countTracks(const fs::path& database) {
  sqlite3* db = nullptr;
  std::int64_t count = -1;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM tracks", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      count = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return count;
}

// A home folder of its own for every run, so nothing of the user's settings,
// library or mappings is read or written. The windows open on SDL's dummy
// video driver: it draws into memory without a display and, unlike the
// offscreen driver, loads no EGL (whose unloading at exit leaves memory behind
// that the leak checker of a sanitizer build would count against the program).
class StartupTest : public testing::Test {
 protected:
  std::map<std::string, std::string> environment() const {
    return {{"HOME", home.path().string()},
            {"XDG_DATA_HOME", (home.path() / "data").string()},
            {"XDG_CONFIG_HOME", (home.path() / "config").string()},
            {"SDL_VIDEO_DRIVER", "dummy"}};
  }
  fs::path dataFolder() const { return home.path() / "data" / "vek"; }

  void startServer(unsigned channels) {
    if (!PulseServer::available()) GTEST_SKIP() << "pulseaudio and parec are needed for this test";
    auto started = PulseServer::start(channels);
    ASSERT_TRUE(started.has_value()) << started.error();
    server = std::move(*started);
  }

  ChildProcess run(const std::vector<std::string>& args) {
    auto child = ChildProcess::start(vek::test::vekProgram(), args, environment());
    EXPECT_TRUE(child.has_value()) << child.error();
    return std::move(*child);
  }

  // Waits until the program says its windows are up (a signal before that
  // could come before it takes signals over), then asks it to quit.
  static void quitWhenReady(ChildProcess& child, int signal) {
    ASSERT_TRUE(child.waitForStandardError("vek: ready\n", readyGuard)) << child.standardError();
    ASSERT_TRUE(child.running()) << child.standardError();
    child.signal(signal);
  }

  // Hang guards: start-up and shutdown take well under a second each.
  static constexpr auto readyGuard = 60s;
  static constexpr auto exitGuard = 30s;

  TempFolder home;
  std::unique_ptr<PulseServer> server;
};

TEST_F(StartupTest, VersionTouchesNothing) {
  ChildProcess child = run({"--version"});
  EXPECT_EQ(child.wait(exitGuard), 0);
  EXPECT_EQ(child.standardOutput(), "vek 1.0.0-dev.175\n");
  EXPECT_EQ(child.standardError(), "");
  EXPECT_FALSE(fs::exists(home.path() / "data"));
}

TEST_F(StartupTest, MissingFileEndsBeforeTheLibrary) {
  startServer(2);
  if (!server) return;
  ChildProcess child = run({(home.path() / "absent.wav").string()});
  EXPECT_EQ(child.wait(exitGuard), 1);
  EXPECT_NE(child.standardError().find("vek: cannot decode "), std::string::npos) << child.standardError();
  EXPECT_FALSE(fs::exists(dataFolder() / "library.db"));
}

TEST_F(StartupTest, PlaysUntilTermAndShutsDownInOrder) {
  startServer(2);
  if (!server) return;
  const fs::path tone = home.path() / "tone.wav";
  ASSERT_TRUE(vek::test::writeWav(tone, sine(20, 440), 2, 48000).has_value());
  ChildProcess child = run({tone.string()});
  quitWhenReady(child, SIGTERM);
  // A thread that keeps the program from ending shows as a wait that runs out.
  EXPECT_EQ(child.wait(exitGuard), 0) << child.standardError();
  EXPECT_TRUE(fs::exists(dataFolder() / "library.db"));
}

TEST_F(StartupTest, AnEditCutShortIsPutBackBeforeTheCommandLinesFileIsPlayed) {
  startServer(2);
  if (!server) return;
  // A file with two names, rewritten in place, killed with its first block
  // new and the rest old: no decoder takes it as it is.
  const fs::path tone = home.path() / "tone.wav";
  ASSERT_TRUE(vek::test::writeWav(tone, sine(20, 440), 2, 48000).has_value());
  fs::create_hard_link(tone, home.path() / "other.wav");
  const std::string old = vek::test::readFile(tone);
  const std::string content(old.size(), 'n');
  ASSERT_TRUE(vek::test::killWhileKept(tone, old, content, dataFolder() / "file-backups"));
  {
    std::fstream damaged(tone, std::ios::in | std::ios::out | std::ios::binary);
    damaged.write(content.data(), 4096);
  }
  ChildProcess child = run({tone.string()});
  quitWhenReady(child, SIGTERM);
  EXPECT_EQ(child.wait(exitGuard), 0) << child.standardError();
  EXPECT_NE(child.standardError().find("vek: put back " + tone.string() + " as it was before an edit that was cut short\n"),
            std::string::npos)
      << child.standardError();
  EXPECT_TRUE(vek::test::readFile(tone) == old) << "the file was not put back";
}

TEST_F(StartupTest, HeadphonesOnTwoChannelsPlaysTheMasterOnly) {
  startServer(2);
  if (!server) return;
  ChildProcess child = run({"--headphones"});
  quitWhenReady(child, SIGINT);
  EXPECT_EQ(child.wait(exitGuard), 0);
  EXPECT_NE(child.standardError().find("vek: the audio device has fewer than 4 channels, playing the master only\n"),
            std::string::npos)
      << child.standardError();
}

TEST_F(StartupTest, HeadphonesOnFourChannelsSaysNothing) {
  startServer(4);
  if (!server) return;
  ChildProcess child = run({"--headphones"});
  quitWhenReady(child, SIGTERM);
  EXPECT_EQ(child.wait(exitGuard), 0);
  EXPECT_EQ(child.standardError().find("fewer than 4 channels"), std::string::npos) << child.standardError();
}

TEST_F(StartupTest, AddedFoldersAreScannedAndBadOnesReported) {
  startServer(2);
  if (!server) return;
  const fs::path music = home.path() / "music";
  fs::create_directories(music / "sub");
  ASSERT_TRUE(vek::test::writeWav(music / "a.wav", sine(1, 440), 2, 48000).has_value());
  ASSERT_TRUE(vek::test::writeWav(music / "sub" / "b.WAV", sine(1, 660), 2, 48000).has_value());
  ChildProcess child = run({"--add-folder", "/nonexistent", "--add-folder", music.string()});
  const fs::path database = dataFolder() / "library.db";
  EXPECT_TRUE(vek::test::waitUntil([&] { return fs::exists(database) && countTracks(database) >= 2; }, 60s, 50ms))
      << child.standardError();
  quitWhenReady(child, SIGTERM);
  EXPECT_EQ(child.wait(exitGuard), 0);
  EXPECT_EQ(countTracks(database), 2);
  EXPECT_NE(child.standardError().find("vek: not a folder: /nonexistent\n"), std::string::npos)
      << child.standardError();
}

TEST_F(StartupTest, BrokenLibraryIsReportedAndTheProgramGoesOn) {
  startServer(2);
  if (!server) return;
  fs::create_directories(dataFolder() / "library.db");  // a folder where the database should be
  ChildProcess child = run({});
  quitWhenReady(child, SIGTERM);
  EXPECT_EQ(child.wait(exitGuard), 0);
  EXPECT_NE(child.standardError().find("vek: cannot open library database"), std::string::npos)
      << child.standardError();
}

TEST_F(StartupTest, NoDataFolderMeansNoLibrary) {
  startServer(2);
  if (!server) return;
  std::ofstream(home.path() / "data") << "a file where the data folders should be";
  ChildProcess child = run({});
  quitWhenReady(child, SIGTERM);
  EXPECT_EQ(child.wait(exitGuard), 0);
  EXPECT_NE(child.standardError().find("vek: no data folder for the library: "), std::string::npos)
      << child.standardError();
}

TEST(LibraryOpenMessage, NamesTheDatabase) {
  const fs::path database = "/home/u/.local/share/vek/library.db";
  const std::pair<std::string, std::string> cases[] = {
      // A second vek while the first holds the database in a scan.
      {"database command failed: database is locked",
       "the library database /home/u/.local/share/vek/library.db is locked by another program (is vek running "
       "already?); going on without the library: database command failed: database is locked"},
      // A read-only home: SQLite's text names no file.
      {"database command failed: unable to open database file",
       "library database /home/u/.local/share/vek/library.db: database command failed: unable to open database "
       "file"},
      {"cannot open library database /home/u/.local/share/vek/library.db: unable to open database file",
       "cannot open library database /home/u/.local/share/vek/library.db: unable to open database file"},
  };
  for (const auto& [error, message] : cases) EXPECT_EQ(vek::app::libraryOpenMessage(database, error), message);

  // The text SQLite really gives while another program holds the database.
  TempFolder folder;
  const fs::path held = folder.path() / "library.db";
  ASSERT_TRUE(vek::core::library::Connection::open(held));
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(held.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  const auto opened = vek::core::library::Connection::open(held);  // waits out the lock wait
  sqlite3_close(other);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(vek::app::libraryOpenMessage(held, opened.error())
                  .starts_with("the library database " + held.string() + " is locked by another program"))
      << opened.error();
}

TEST(AudioConfigChoice, Table) {
  using vek::app::makeAudioConfig;
  vek::player_ui::sdl::Settings defaults;
  auto plain = makeAudioConfig(defaults, false, "");
  EXPECT_EQ(plain.sampleRate, 48000U);
  EXPECT_EQ(plain.bufferFrames, 256U);
  EXPECT_FALSE(plain.fourChannels);
  EXPECT_EQ(plain.deviceName, "");
  EXPECT_EQ(plain.keylockEngine, vek::core::api::StretcherKind::vocoder);
  EXPECT_EQ(plain.maxInMemorySeconds, 600U);
  EXPECT_FALSE(plain.nullBackend);

  EXPECT_TRUE(makeAudioConfig(defaults, true, "").fourChannels);

  // A controller's device hint names the device and asks for headphones...
  auto hinted = makeAudioConfig(defaults, false, "Mixer USB");
  EXPECT_EQ(hinted.deviceName, "Mixer USB");
  EXPECT_TRUE(hinted.fourChannels);

  // ...but only when the settings name no device.
  vek::player_ui::sdl::Settings named;
  named.outputDevice = "Studio";
  named.bufferFrames = 512;
  named.keylockEngine = vek::core::api::StretcherKind::soundTouch;
  auto chosen = makeAudioConfig(named, false, "Mixer USB");
  EXPECT_EQ(chosen.deviceName, "Studio");
  EXPECT_FALSE(chosen.fourChannels);
  EXPECT_EQ(chosen.bufferFrames, 512U);
  EXPECT_EQ(chosen.keylockEngine, vek::core::api::StretcherKind::soundTouch);
}

}  // namespace
