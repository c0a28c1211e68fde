/*
 * Checks how playlists and their ordered entries are stored, listed, renamed and removed. The
 * list-changing functions are tested first on plain vectors; the other tests send changes through
 * a running service and wait for idle() before reading back. They rely on queued changes being
 * carried out in the order of the calls. Where reading through the service would hide a detail,
 * such as the stored position numbers, the tests look at the rows with RawDb.
 */
#include "core/library/playlist_store.h"

#include <gtest/gtest.h>

#include "tests/core/library/library_service_fixture.h"

namespace vek::core::library {
namespace {

namespace fs = std::filesystem;
using Ids = std::vector<std::int64_t>;
using test::RawDb;

// The target is the index the entry has after the move. For 0->2 the 1 is taken out of {1, 2, 3,
// 4} and put back at index 2, giving {2, 3, 1, 4}. Index 4 is one past the end, and a move onto
// itself also reports no change.
TEST(PlaylistEntryChanges, MovesRotateAndOutOfRangeChangesNothing) {
  struct Case {
    std::uint64_t from, to;
    bool changed;
    Ids result;
  };
  const Ids abcd{1, 2, 3, 4};
  const Case cases[] = {
      {0, 2, true, {2, 3, 1, 4}}, {3, 1, true, {1, 4, 2, 3}}, {0, 3, true, {2, 3, 4, 1}},
      {3, 0, true, {4, 1, 2, 3}}, {1, 1, false, abcd},        {1, 4, false, abcd},
      {4, 1, false, abcd},
  };
  for (const Case& c : cases) {
    Ids list = abcd;
    EXPECT_EQ(moveEntryInList(list, c.from, c.to), c.changed) << c.from << "->" << c.to;
    EXPECT_EQ(list, c.result) << c.from << "->" << c.to;
  }
  Ids list = abcd;
  EXPECT_FALSE(eraseEntry(list, 4));
  EXPECT_TRUE(eraseEntry(list, 0));
  EXPECT_EQ(list, (Ids{2, 3, 4}));
  // The returned flag tells whether the list changed, so appending nothing gives false. Appending
  // 2 again is a change, as duplicates are allowed.
  EXPECT_FALSE(appendEntries(list, {}));
  EXPECT_TRUE(appendEntries(list, {2, 9}));
  EXPECT_EQ(list, (Ids{2, 3, 4, 2, 9}));
}

// Gives the tests four scanned tracks with known ids, enough to tell a rotation from a swap.
class PlaylistStore : public test::LibraryServiceTest {
 protected:
  void SetUp() override {
    makeFiles(music(), 4);
    start();
    ASSERT_TRUE(service->addFolder(music()));
    ASSERT_TRUE(idle());
    for (int i = 0; i < 4; ++i) {
      track[i] = idOf(music() / ("track" + std::to_string(i) + ".mp3"));
    }
  }
  api::Playlists& playlists() { return service->playlists(); }
  std::int64_t idNamed(const std::string& name) {
    for (const auto& p : playlists().list().value_or(std::vector<api::PlaylistSummary>{})) {
      if (p.name == name) {
        return p.id;
      }
    }
    return 0;
  }
  // The ids in playlist order. An unreadable playlist gives an empty list, the same as one without
  // entries.
  Ids entryIds(std::int64_t playlist) {
    Ids ids;
    for (const auto& t : playlists().entries(playlist).value_or(std::vector<api::LibraryTrack>{})) {
      ids.push_back(t.id);
    }
    return ids;
  }
  // The stored positions as text, such as "0,1,3", which shows gaps that entryIds() cannot. The
  // inner query sorts before group_concat joins them. A playlist without entries gives "NULL".
  std::string positions(std::int64_t playlist) {
    return RawDb(database()).text("SELECT group_concat(position, ',') FROM (SELECT position FROM playlist_entries "
                                  "WHERE playlist_id = " + std::to_string(playlist) + " ORDER BY position)");
  }
  std::int64_t track[4]{};
};

TEST_F(PlaylistStore, ListsByNameIgnoringAsciiCaseWithEntryCounts) {
  auto empty = playlists().list();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  for (const char* name : {"beta", "ABC", "abc", "Alpha", ""}) {
    playlists().create(name);
  }
  ASSERT_TRUE(idle());
  EXPECT_EQ(status().lastError, "");
  playlists().add(idNamed("beta"), {track[0], track[0], track[1]});
  ASSERT_TRUE(idle());
  std::vector<std::string> names;
  const auto listed = playlists().list();
  ASSERT_TRUE(listed);
  for (const auto& p : *listed) {
    names.push_back(p.name + ":" + std::to_string(p.trackCount));
  }
  ASSERT_EQ(names.size(), 5U);
  EXPECT_EQ(names[0], ":0");
  // "ABC" and "abc" are equal when case is ignored, so either may come first. Both sort before
  // "Alpha" because b comes before l.
  EXPECT_EQ(names[1].substr(0, 4), names[1][0] == 'A' ? "ABC:" : "abc:");
  EXPECT_EQ(names[3], "Alpha:0");
  // Counts entries, not distinct tracks: track0 is in twice.
  EXPECT_EQ(names[4], "beta:3");
}

TEST_F(PlaylistStore, NamesAreUniqueByteForByte) {
  playlists().create("Set");
  playlists().create("Set");
  ASSERT_TRUE(idle());
  EXPECT_EQ(status().lastError, "a playlist named Set exists already");
  EXPECT_EQ(playlists().list()->size(), 1U);
  playlists().create("");
  playlists().create("");
  ASSERT_TRUE(idle());
  // The empty name is a name like others and can be taken, which leaves two spaces in the message.
  EXPECT_EQ(status().lastError, "a playlist named  exists already");

  const std::int64_t set = idNamed("Set");
  // Renaming to its own present name must not clash with itself.
  playlists().rename(set, "Set");
  ASSERT_TRUE(idle());
  EXPECT_EQ(status().lastError, "");
  playlists().rename(set, "");
  ASSERT_TRUE(idle());
  EXPECT_EQ(status().lastError, "a playlist named  exists already");
  EXPECT_EQ(idNamed("Set"), set);
  playlists().rename(set, "Renamed");
  // An unknown id is neither an error nor a way to create a playlist.
  playlists().rename(12345, "Nobody");
  ASSERT_TRUE(idle());
  EXPECT_EQ(status().lastError, "");
  EXPECT_EQ(idNamed("Renamed"), set);
  EXPECT_EQ(idNamed("Nobody"), 0);
}

TEST_F(PlaylistStore, EntryChangesRewritePositionsFromZero) {
  playlists().create("p");
  ASSERT_TRUE(idle());
  const std::int64_t p = idNamed("p");
  const std::uint64_t before = status().changeCounter;
  playlists().add(p, {});
  ASSERT_TRUE(idle());
  EXPECT_EQ(status().changeCounter, before + 1);  // succeeds, writes nothing
  EXPECT_EQ(entryIds(p), Ids{});

  playlists().add(p, {track[0], track[1], track[2], track[3]});
  playlists().moveEntry(p, 0, 2);
  ASSERT_TRUE(idle());
  EXPECT_EQ(entryIds(p), (Ids{track[1], track[2], track[0], track[3]}));
  // 3->1 turns {1, 2, 0, 3} into {1, 3, 2, 0}, in track numbers. The next two calls name indexes
  // beyond the four entries and must leave that order alone.
  playlists().moveEntry(p, 3, 1);
  playlists().moveEntry(p, 1, 7);
  playlists().removeEntry(p, 4);
  ASSERT_TRUE(idle());
  EXPECT_EQ(entryIds(p), (Ids{track[1], track[3], track[2], track[0]}));

  // Deleting a track leaves a gap in the stored positions; the next change
  // stores 0..n-1 again with the order kept.
  fs::remove(music() / "track2.mp3");
  scanNow();
  service->removeMissing();
  ASSERT_TRUE(idle());
  EXPECT_EQ(entryIds(p), (Ids{track[1], track[3], track[0]}));
  // track2 was at position 2, so deleting its row leaves 0, 1 and 3.
  EXPECT_EQ(positions(p), "0,1,3");
  playlists().add(p, {track[1]});
  ASSERT_TRUE(idle());
  EXPECT_EQ(entryIds(p), (Ids{track[1], track[3], track[0], track[1]}));
  EXPECT_EQ(positions(p), "0,1,2,3");
  playlists().removeEntry(p, 0);
  ASSERT_TRUE(idle());
  EXPECT_EQ(entryIds(p), (Ids{track[3], track[0], track[1]}));
  EXPECT_EQ(positions(p), "0,1,2");
}

TEST_F(PlaylistStore, AFailedEntryWriteKeepsTheOldEntries) {
  playlists().create("p");
  ASSERT_TRUE(idle());
  const std::int64_t p = idNamed("p");
  playlists().add(p, {track[0], track[1]});
  // One id is valid and the other unknown. The valid one must not be kept, since the add succeeds
  // or fails as a whole.
  playlists().add(p, {track[2], 9999});
  ASSERT_TRUE(idle());
  EXPECT_EQ(status().lastError, "database query failed: FOREIGN KEY constraint failed");
  EXPECT_EQ(entryIds(p), (Ids{track[0], track[1]}));
  playlists().add(424242, {track[0]});
  ASSERT_TRUE(idle());
  EXPECT_EQ(status().lastError, "database query failed: FOREIGN KEY constraint failed");
  // Reading an unknown playlist succeeds with no entries, whereas adding to one fails on the
  // foreign key.
  auto none = playlists().entries(424242);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(PlaylistStore, RemovingAPlaylistTakesItsEntries) {
  playlists().create("p");
  ASSERT_TRUE(idle());
  const std::int64_t p = idNamed("p");
  playlists().add(p, {track[0], track[1]});
  playlists().remove(p);
  // Removing an unknown id is not reported as an error.
  playlists().remove(98765);
  ASSERT_TRUE(idle());
  EXPECT_EQ(status().lastError, "");
  EXPECT_TRUE(playlists().list()->empty());
  EXPECT_EQ(RawDb(database()).integer("SELECT count(*) FROM playlist_entries"), 0);
}

// Every entry is stored in order at its position, whatever the id: one past
// the integers a double holds exactly too, and thousands of entries at once.
TEST_F(PlaylistStore, AnEntryListIsStoredExactlyInOrder) {
  // 2^53 + 1 is 9007199254740993; a double would round it to ...992, so an id that passed through
  // one would no longer match its track.
  const std::int64_t big = (std::int64_t{1} << 53) + 1;
  // The id can be changed because no playlist entry refers to the track yet. track[3] holds the
  // old id from here on and is not used again.
  RawDb(database()).exec("UPDATE tracks SET id = " + std::to_string(big) + " WHERE id = " + std::to_string(track[3]));
  playlists().create("p");
  ASSERT_TRUE(idle());
  const std::int64_t p = idNamed("p");
  Ids wanted;
  for (int i = 0; i < 3000; ++i) {
    // Every fifth entry is the big id, 3000 / 5 = 600 in all. The others cycle through the first
    // three tracks, so a shifted or reordered block would show in the comparison.
    wanted.push_back(i % 5 == 0 ? big : track[(i * 7) % 3]);
  }
  playlists().add(p, wanted);
  ASSERT_TRUE(idle());
  EXPECT_EQ(status().lastError, "");
  EXPECT_EQ(entryIds(p), wanted);
  RawDb raw(database());
  EXPECT_EQ(raw.integer("SELECT count(*) FROM playlist_entries WHERE track_id = " + std::to_string(big)), 600);
  // 3000 distinct positions within 0 to 2999 leave no room for a gap or a repeat.
  EXPECT_EQ(raw.integer("SELECT count(DISTINCT position) FROM playlist_entries WHERE position BETWEEN 0 AND 2999"),
            3000);
}

}  // namespace
}  // namespace vek::core::library
