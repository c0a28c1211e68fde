// The miniaudio decoder: formats, conversion, errors, reads and exact seeks,
// and the first-sound search.
#include <gtest/gtest.h>
#include <miniaudio.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/decode/decoder.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/fake_decoder.h"
#include "tests/support/file_contents.h"
#include "tests/support/hostile_files.h"
#include "tests/support/wav_writer.h"

namespace {

using vek::core::decode::Decoder;
using vek::core::decode::firstAudibleFrame;
using vek::core::decode::openDecoder;
namespace test = vek::test;

// Turns generated noise and tones into audio files, decodes them through openDecoder and compares
// the samples with the source, with sox's decoding or with a second, sequential decode. The format
// tests share one folder of encoded files made once per suite, and several add their own damaged
// or tagged variants to it, so names in that folder matter. Small helpers open a decoder and drain
// it; they record a failure and hand back what they have, which leaves it to the test to stop. The
// first-sound search runs on a scripted fake decoder instead of files. The last tests measure
// resampling by fitting a sine, and push damaged files through open, read and seek.
constexpr std::uint32_t kRate = 48'000;

// A failed open is recorded here, with the decoder's message, and comes back as null. Callers must
// still ASSERT the pointer before using it, because EXPECT does not end the test. Tests that
// expect a refusal call openDecoder directly, since this helper would count it as a failure.
std::unique_ptr<Decoder> open(const std::filesystem::path& path, std::uint32_t rate = kRate) {
  auto decoder = openDecoder(path, rate);
  EXPECT_TRUE(decoder.has_value()) << (decoder ? "" : decoder.error());
  return decoder ? std::move(*decoder) : nullptr;
}

// Drains the decoder from its current position. A read of zero frames counts as the end; an error
// ends the loop too, but is recorded as a failure first.
std::vector<float> readAll(Decoder& decoder) {
  std::vector<float> all;
  std::vector<float> block(2 * 4'096);
  for (;;) {
    auto got = decoder.read(block.data(), block.size());
    EXPECT_TRUE(got.has_value());
    if (!got || *got == 0) break;
    // read takes its room in floats but returns frames, so a result of 100 frames means 200 floats
    // of the block are valid.
    all.insert(all.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(2 * *got));
  }
  return all;
}

// Asks again until the wanted frames are there, since one read may deliver fewer. If the track
// ends first the result is shorter, so callers that need the full count check its size.
std::vector<float> readFrames(Decoder& decoder, std::uint64_t frames) {
  std::vector<float> out(2 * frames);
  std::uint64_t done = 0;
  while (done < frames) {
    auto got = decoder.read(out.data() + 2 * done, 2 * (frames - done));
    EXPECT_TRUE(got.has_value());
    if (!got || *got == 0) break;
    done += *got;
  }
  out.resize(2 * done);
  return out;
}

// Largest difference of b from a's frames starting at `frame`.
double maxDifference(const std::vector<float>& a, std::uint64_t frame, const std::vector<float>& b) {
  // There is no bounds check: a must hold at least 2 * frame + b.size() samples. An empty b gives
  // 0, so the seek tests compare the size before they trust this figure.
  double worst = 0.0;
  for (std::size_t i = 0; i < b.size(); ++i) {
    worst = std::max(worst, static_cast<double>(std::abs(a[2 * frame + i] - b[i])));
  }
  return worst;
}

// Encodes the source files once and shares them among the tests of the suite. Tests also write
// into the folder, so a new test must not reuse one of the names below for different content.
// stereo_ stays in memory as the reference the lossless decodes are compared with.
class Files : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Must come first: path() dereferences folder_, and the writes below go through it.
    folder_ = new test::TempFolder;
    stereo_ = test::noiseSamples(5 * kRate, 2, 1);
    ASSERT_TRUE(test::writeWav(path("stereo48.wav"), stereo_, 2, kRate));
    ASSERT_TRUE(test::writeWav(path("float48.wav"), stereo_, 2, kRate, test::WavEncoding::float32));
    // The encoders read the WAV files from the folder, so each WAV has to be written before the
    // line that encodes it.
    ASSERT_TRUE(test::encodeFlac(path("stereo48.wav"), path("stereo48.flac")));
    const auto mono = test::noiseSamples(4 * kRate, 1, 2);
    ASSERT_TRUE(test::writeWav(path("mono48.wav"), mono, 1, kRate));
    const auto mono22 = test::noiseSamples(4 * 22'050, 1, 3);
    ASSERT_TRUE(test::writeWav(path("mono22.wav"), mono22, 1, 22'050));
    const auto stereo44 = test::noiseSamples(6 * 44'100, 2, 4, 0.3F);
    ASSERT_TRUE(test::writeWav(path("stereo44.wav"), stereo44, 2, 44'100));
    const auto stereo32 = test::noiseSamples(6 * 32'000, 2, 5, 0.3F);
    ASSERT_TRUE(test::writeWav(path("stereo32.wav"), stereo32, 2, 32'000));
    const auto stereo22 = test::noiseSamples(6 * 22'050, 2, 6, 0.3F);
    ASSERT_TRUE(test::writeWav(path("stereo22.wav"), stereo22, 2, 22'050));
    ASSERT_TRUE(test::encodeOgg(path("stereo48.wav"), path("stereo48.ogg")));
    ASSERT_TRUE(test::encodeOgg(path("stereo44.wav"), path("stereo44.ogg")));
    ASSERT_TRUE(test::encodeMp3(path("stereo48.wav"), path("stereo48.mp3")));
    ASSERT_TRUE(test::encodeMp3(path("stereo44.wav"), path("stereo44.mp3")));
    ASSERT_TRUE(test::encodeMp3(path("stereo44.wav"), path("untagged44.mp3"), "-t"));
    ASSERT_TRUE(test::encodeMp3(path("stereo44.wav"), path("vbr44.mp3"), "-V 2"));
    ASSERT_TRUE(test::encodeMp3(path("stereo32.wav"), path("stereo32.mp3")));
    ASSERT_TRUE(test::encodeMp3(path("stereo22.wav"), path("stereo22.mp3")));
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  // Valid only between SetUpTestSuite and TearDownTestSuite, while folder_ points to a folder.
  static std::filesystem::path path(const std::string& name) { return *folder_ / name; }

  static inline test::TempFolder* folder_ = nullptr;
  static inline std::vector<float> stereo_;
};

TEST_F(Files, LosslessFilesAtTheEngineRateDecodeBitExact) {
  for (const char* name : {"stereo48.wav", "stereo48.flac"}) {
    SCOPED_TRACE(name);
    auto decoder = open(path(name));
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->totalFrames(), 5U * kRate);
    const auto all = readAll(*decoder);
    ASSERT_EQ(all.size(), stereo_.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
      // The source floats were rounded to 16 bits when the file was written, so the decoded values
      // are compared with the rounded ones. The float file further down skips that step and must
      // match stereo_ itself.
      ASSERT_EQ(all[i], test::pcm16Value(stereo_[i])) << "sample " << i;
    }
  }
  auto decoder = open(path("float48.wav"));
  ASSERT_TRUE(decoder);
  EXPECT_EQ(readAll(*decoder), stereo_);
}

// Valid MS-ADPCM, as sox writes it, passes the check of its block headers
// and decodes to its source, near enough for a lossy code.
TEST_F(Files, MsAdpcmFromSoxDecodesToItsSource) {
  ASSERT_TRUE(test::runCommand("sox " + test::quoted(path("stereo48.wav")) + " -e ms-adpcm " +
                               test::quoted(path("adpcm48.wav"))));
  auto decoder = open(path("adpcm48.wav"));
  ASSERT_TRUE(decoder);
  const auto all = readAll(*decoder);
  // The coding works in whole blocks, so the decoded track may run on past the source. The error
  // is therefore summed over the source's length only.
  ASSERT_GE(all.size(), stereo_.size());
  double signal = 0.0;
  double error = 0.0;
  for (std::size_t i = 0; i < stereo_.size(); ++i) {
    signal += static_cast<double>(stereo_[i]) * stereo_[i];
    error += (static_cast<double>(all[i]) - stereo_[i]) * (static_cast<double>(all[i]) - stereo_[i]);
  }
  // Root of error energy over signal energy, so the bound does not depend on how loud the noise
  // is: 0.2 means the error lies about 14 dB below the signal.
  EXPECT_LT(std::sqrt(error / signal), 0.2);  // about 0.11 for this noise
}

// A chunk after the audio (tags in a LIST chunk) is no block: the file
// still opens and decodes as without it.
TEST_F(Files, MsAdpcmWithAChunkAfterItsAudioOpens) {
  // Made again here rather than taken from the test before, so that this test also works when run
  // alone.
  ASSERT_TRUE(test::runCommand("sox " + test::quoted(path("stereo48.wav")) + " -e ms-adpcm " +
                               test::quoted(path("adpcm48.wav"))));
  std::string bytes = test::readFile(path("adpcm48.wav"));
  // The explicit length is needed because the text holds zero bytes; without it the string would
  // end after the fifth byte. The chunk is 8 bytes of id and size plus the 12 bytes its size field
  // announces: INFO, INAM and an empty length.
  const std::string list("LIST\x0c\x00\x00\x00INFOINAM\x00\x00\x00\x00", 20);
  bytes += list;
  // The RIFF size at offset 4 leaves out the id and the size field themselves, hence the 8. It
  // must grow with the appended chunk, or that chunk would lie outside the RIFF form.
  const std::uint32_t riff = static_cast<std::uint32_t>(bytes.size() - 8);
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>((riff >> (8 * i)) & 0xFF);
  test::writeFile(path("tagged.wav"), bytes);
  auto plain = open(path("adpcm48.wav"));
  ASSERT_TRUE(plain);
  auto tagged = open(path("tagged.wav"));
  ASSERT_TRUE(tagged);
  EXPECT_EQ(readAll(*tagged), readAll(*plain));
}

// Reads from the highest byte down, so the bytes 2C 01 give 0x01, then 0x012C = 300. The unsigned
// cast keeps bytes from 0x80 up from being sign-extended over the rest of the value. The caller
// makes sure that at + count lies within the string, and count may be at most 4.
std::uint32_t littleEndian(const std::string& bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The inverse of littleEndian for four bytes: 300 becomes 2C 01 00 00.
std::string littleEndianBytes(std::uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

// The chunks of a RIFF file, by id (the last of each id).
std::map<std::string, std::string> riffChunks(const std::string& bytes) {
  std::map<std::string, std::string> chunks;
  // Chunks start after the 12 bytes of RIFF, size and WAVE. The condition makes sure a whole chunk
  // header is left; a body that claims more than the file holds is clipped by substr, and the loop
  // then ends.
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::uint32_t size = littleEndian(bytes, at + 4, 4);
    chunks[bytes.substr(at, 4)] = bytes.substr(at + 8, size);
    // Bodies of odd length are followed by a pad byte that their size does not count: a body of 13
    // bytes moves on by 8 + 13 + 1 = 22.
    at += 8 + size + (size & 1);
  }
  return chunks;
}

// Builds what riffChunks takes apart. The size field holds the body's true length and the pad byte
// comes after it, which matters here because some of the cut data chunks have an odd length.
std::string riffChunk(const std::string& id, const std::string& body) {
  std::string chunk = id + littleEndianBytes(static_cast<std::uint32_t>(body.size())) + body;
  if ((body.size() & 1) != 0) chunk += '\0';
  return chunk;
}

// IMA-ADPCM whose data chunk was cut short, followed by another chunk: only
// the samples of the cut block's complete channel groups (four bytes of each
// channel) are audio, never anything of the chunk after it, and with a fact
// chunk that still counts the uncut data its count is believed no further.
// The frames and the samples are those sox decodes from the same file.
TEST_F(Files, ImaAdpcmCutShortDecodesOnlyTheFramesItsDataChunkHolds) {
  struct Case {
    const char* name;
    int channels;
    std::uint32_t cutInBlock;  // bytes of the last block left in the chunk
    bool fact;
  };
  // The cuts are written as header + whole groups + stray bytes. A block's header takes 4 bytes
  // for each channel and carries its first sample, and a 4-byte group holds 8 samples. The first
  // case thus keeps 4 + 40 + 1 = 45 bytes, which make 1 + 10 * 8 = 81 frames. In stereo a group of
  // the left channel comes before one of the right, so 8 + 56 + 5 bytes end with a complete left
  // group but an incomplete right one, giving 1 + 7 * 8 = 57 frames.
  const Case cases[] = {
      {"mono, one byte into a group", 1, 4 + 4 * 10 + 1, false},
      {"mono, three bytes into a group", 1, 4 + 4 * 3 + 3, false},
      {"stereo, inside the right channel's bytes", 2, 8 + 8 * 7 + 5, false},
      {"stereo, inside the left channel's bytes", 2, 8 + 8 * 2 + 3, false},
      {"mono, inside the block's header", 1, 2, false},
      {"stereo, inside the block's header", 2, 6, false},
      {"stereo, a fact chunk counting the uncut data", 2, 8 + 8 * 4 + 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = c.channels == 1 ? "mono48.wav" : "stereo48.wav";
    const std::filesystem::path whole = path("ima-whole.wav");
    const std::filesystem::path cut = path("ima-cut.wav");
    ASSERT_TRUE(test::runCommand("sox " + test::quoted(path(source)) + " -e ima-adpcm " + test::quoted(whole)));
    const auto chunks = riffChunks(test::readFile(whole));
    ASSERT_TRUE(chunks.contains("fmt ") && chunks.contains("data"));
    const std::string& format = chunks.at("fmt ");
    // Makes sure sox really wrote IMA-ADPCM, since the block arithmetic below holds for that
    // coding alone.
    ASSERT_EQ(littleEndian(format, 0, 2), 0x11U);
    // The block align follows the tag (2 bytes), channels (2), sample rate (4) and byte rate (4),
    // hence offset 12.
    const std::uint32_t blockAlign = littleEndian(format, 12, 2);
    ASSERT_LT(c.cutInBlock, blockAlign);
    const std::string& data = chunks.at("data");
    ASSERT_GT(data.size(), 3U * blockAlign);
    // Two whole blocks stay ahead of the cut one, so the decoder also has to cross ordinary block
    // borders. The check above for more than three blocks ensures that the cut bytes are there to
    // take.
    const std::string kept = data.substr(0, 2 * blockAlign + c.cutInBlock);
    std::string body = "WAVE" + riffChunk("fmt ", format);
    // Copied unchanged from the whole file, so it promises more frames than the cut data holds.
    if (c.fact) body += riffChunk("fact", chunks.at("fact"));
    // The filler after the data is not zero, so a decoder that ran on into it would give extra
    // frames or differing samples.
    body += riffChunk("data", kept) + riffChunk("junk", std::string(64, '\x5A'));
    test::writeFile(cut, "RIFF" + littleEndianBytes(static_cast<std::uint32_t>(body.size())) + body);

    // sox's own decoding, as 16-bit values (sox counts frames from the data
    // chunk's size and takes no fact chunk).
    const std::filesystem::path raw = path("ima-cut.raw");
    ASSERT_TRUE(test::runCommand("sox " + test::quoted(cut) + " -t raw -e signed -b 16 " + test::quoted(raw)));
    const std::string reference = test::readFile(raw);
    const std::size_t frames = reference.size() / 2 / static_cast<std::size_t>(c.channels);
    // Guards against an empty or tiny reference, with which the comparison below would prove
    // little.
    ASSERT_GT(frames, blockAlign);

    auto decoder = open(cut);
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->totalFrames(), frames);
    const auto all = readAll(*decoder);
    EXPECT_EQ(all.size(), 2 * frames);
    std::optional<std::size_t> firstDifferent;
    for (std::size_t i = 0; i < std::min(all.size(), 2 * frames) && !firstDifferent; ++i) {
      const std::size_t channel = c.channels == 1 ? 0 : i % 2;
      // The decoder gives two channels even for mono, while sox's raw output keeps the file's own
      // count. For i = 5 in stereo this reads frame 2, channel 1, at byte 10; in mono it reads
      // frame 2 at byte 4, for left and right alike.
      const auto value = static_cast<std::int16_t>(
          littleEndian(reference, 2 * (i / 2 * static_cast<std::size_t>(c.channels) + channel), 2));
      // A 16-bit value divided by 32768 is exact in a float, so the samples can be compared
      // without a tolerance. Only the first difference is kept, which gives one message instead of
      // one for each sample after it.
      if (all[i] != static_cast<float>(value) / 32768.0F) firstDifferent = i;
    }
    EXPECT_FALSE(firstDifferent) << "sample " << firstDifferent.value_or(0) << " of " << 2 * frames;
  }
}

// Blocks smaller than their headers hold no audio at all: the file is
// refused, saying why, rather than its bytes decoded as whatever they hold.
TEST_F(Files, ImaAdpcmBlocksThatCannotHoldTheirHeadersAreRefused) {
  const std::filesystem::path whole = path("ima-whole.wav");
  ASSERT_TRUE(test::runCommand("sox " + test::quoted(path("stereo48.wav")) + " -e ima-adpcm " + test::quoted(whole)));
  auto chunks = riffChunks(test::readFile(whole));
  ASSERT_TRUE(chunks.contains("fmt ") && chunks.contains("data"));
  std::string format = chunks.at("fmt ");
  format[12] = 6;  // block align: a stereo header alone takes 8 bytes
  // The align is a 16-bit field; the high byte is cleared too, so that it reads exactly 6.
  format[13] = 0;
  const std::string body = "WAVE" + riffChunk("fmt ", format) + riffChunk("data", chunks.at("data"));
  test::writeFile(path("ima-tiny-blocks.wav"), "RIFF" + littleEndianBytes(static_cast<std::uint32_t>(body.size())) + body);
  auto decoder = openDecoder(path("ima-tiny-blocks.wav"), kRate);
  ASSERT_FALSE(decoder.has_value());
  EXPECT_NE(decoder.error().find("damaged IMA-ADPCM data: blocks of 6 bytes cannot hold their 8-byte headers"),
            std::string::npos)
      << decoder.error();
}

TEST_F(Files, MonoAndOtherRatesComeOutAsTwoEqualChannelsAtTheEngineRate) {
  for (const char* name : {"mono48.wav", "mono22.wav"}) {
    SCOPED_TRACE(name);
    auto decoder = open(path(name));
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->totalFrames(), 4U * kRate);
    const auto all = readAll(*decoder);
    // The announced length is exact, but the number of frames the resampled file really delivers
    // may differ by up to two.
    EXPECT_NEAR(static_cast<double>(all.size() / 2), 4.0 * kRate, 2.0);
    double energy = 0.0;
    for (std::size_t i = 0; i + 1 < all.size(); i += 2) {
      ASSERT_EQ(all[i], all[i + 1]) << "frame " << i / 2;
      energy += all[i] * all[i];
    }
    // Silence would also give two equal channels, so the decode must hold real energy to pass.
    EXPECT_GT(energy, 100.0);
  }
}

TEST_F(Files, AnalysisRateIsHonoured) {
  auto decoder = open(path("stereo48.wav"), 44'100);
  ASSERT_TRUE(decoder);
  // The length is counted at the rate asked for, not the file's own: 5 s are 240,000 frames in the
  // file and 220,500 here.
  EXPECT_EQ(decoder->totalFrames(), 5U * 44'100);
}

TEST_F(Files, ContentDecidesWhenTheExtensionMisleads) {
  // copy_file fails if its target exists, so no other test of the suite may use these two names.
  std::filesystem::copy_file(path("stereo44.mp3"), path("really-mp3.wav"));
  std::filesystem::copy_file(path("stereo48.flac"), path("flac-without-extension"));
  for (const char* name : {"really-mp3.wav", "flac-without-extension"}) {
    SCOPED_TRACE(name);
    auto decoder = open(path(name));
    ASSERT_TRUE(decoder);
    EXPECT_GT(decoder->totalFrames(), 4U * kRate);
    EXPECT_GT(readFrames(*decoder, 1'000).size(), 0U);
  }
}

TEST_F(Files, FailuresNameThePathAndMiniaudiosReason) {
  {
    // The inner scope closes the stream, so the text is on disk before the decoder opens the file.
    std::ofstream text(path("notes.mp3"));
    text << "these are not the sounds you are looking for\n";
  }
  for (const auto& file : {path("missing.wav"), path("notes.mp3"), folder_->path()}) {
    SCOPED_TRACE(file.string());
    auto decoder = openDecoder(file, kRate);
    ASSERT_FALSE(decoder.has_value());
    const std::string prefix = "cannot decode " + file.string() + ": ";
    // rfind from position 0 can match only at the start, so this asks whether the message begins
    // with the prefix. The size check after it demands a reason behind the prefix.
    EXPECT_EQ(decoder.error().rfind(prefix, 0), 0U) << decoder.error();
    EXPECT_GT(decoder.error().size(), prefix.size());
  }
  auto empty = openDecoder("", kRate);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), std::string("cannot decode : ") + ma_result_description(MA_INVALID_ARGS));
}

// A RIFF/WAVE file with a format chunk of the given tag and fields and a
// data chunk of `dataBytes` zero bytes.
std::string riffWave(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                     std::uint32_t dataBytes) {
  const auto le16 = [](std::uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
  const auto le32 = [&](std::uint32_t v) { return le16(static_cast<std::uint16_t>(v & 0xFFFF)) + le16(static_cast<std::uint16_t>(v >> 16)); };
  // Whole bytes per sample, rounded up: 16-bit stereo gives 2 * 2 = 4. With 0 bits the align and
  // the byte rate both become 0, which is the damage the nobits.wav case wants.
  const std::uint16_t align = static_cast<std::uint16_t>(channels * ((bits + 7) / 8));
  std::string fmt = le16(tag) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) + le16(bits);
  std::string body = "WAVEfmt " + le32(static_cast<std::uint32_t>(fmt.size())) + fmt + "data" + le32(dataBytes) +
                     std::string(dataBytes, '\0');
  return "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body;
}

TEST_F(Files, ARefusedFileSaysWhatIsWrongWithIt) {
  // The link's relative target is its own name, so following it never arrives at a file.
  std::filesystem::create_symlink("loop.flac", path("loop.flac"));
  // Two MPEG-1 layer III frame headers (128 kbit/s, 44.1 kHz) with noise
  // where the side information and the audio belong.
  std::string mpeg;
  for (int frame = 0; frame < 2; ++frame) {
    // The length of such a frame without padding is 144 * 128,000 / 44,100, rounded down to 417
    // bytes. The second header therefore sits just where the first frame says the next one begins.
    std::string bytes(417, '\xA5');
    bytes[0] = '\xFF', bytes[1] = '\xFB', bytes[2] = '\x90', bytes[3] = '\x00';
    mpeg += bytes;
  }
  // The reasons are compared in full, so a change of wording in the decoder has to be made here
  // too. The FLAC case has a metadata block header announcing 0x22 = 34 bytes and exactly 34 zero
  // bytes after it: complete in length, but without usable values. Its first part needs the
  // explicit length because it contains zero bytes.
  const struct {
    std::string name;
    std::string bytes;  // none: the file is not written
    std::string reason;
  } cases[] = {
      {"missing.wav", "", "No such file or directory"},
      {"loop.flac", "", "Too many levels of symbolic links"},
      {"nobits.wav", riffWave(0x0001, 2, 44'100, 0, 64), "damaged WAV data"},
      {"noise.mp3", mpeg, "damaged MP3 data"},
      {"header.flac", std::string("fLaC\x80\x00\x00\x22", 8) + std::string(34, '\0'), "damaged FLAC header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.bytes.empty()) {
      // The temporary stream is closed at the end of this statement, before the decoder opens the
      // file.
      std::ofstream(path(c.name), std::ios::binary) << c.bytes;
    }
    auto decoder = openDecoder(path(c.name), kRate);
    // Records the failure and goes on, so one file that opens does not hide the results of the
    // cases after it.
    if (decoder.has_value()) {
      ADD_FAILURE() << "opened";
      continue;
    }
    EXPECT_EQ(decoder.error(), "cannot decode " + path(c.name).string() + ": " + c.reason);
  }
  auto folder = openDecoder(folder_->path(), kRate);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), "cannot decode " + folder_->path().string() + ": Is a directory");
}

TEST_F(Files, ReadsCountFramesAndStopQuietlyAtTheEnd) {
  auto decoder = open(path("float48.wav"));
  ASSERT_TRUE(decoder);
  // Filled with a marker value, so that a float written beyond the delivered frames would show.
  std::vector<float> out(16, 7.0F);
  auto one = decoder->read(out.data(), 1);  // less than a frame: nothing read, no error
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(*one, 0U);
  // Five floats have room for two whole frames; the count returned is in frames, not floats.
  auto odd = decoder->read(out.data(), 5);
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(*odd, 2U);
  EXPECT_EQ(out[0], stereo_[0]);
  EXPECT_EQ(out[3], stereo_[3]);
  EXPECT_EQ(out[4], 7.0F);  // the odd fifth float is left alone

  // Leaves three frames while the buffer has room for eight, so this read is cut short by the end
  // of the track.
  ASSERT_TRUE(decoder->seek(5 * kRate - 3));
  auto last = decoder->read(out.data(), out.size());
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(*last, 3U);
  // Asked twice, because the end must stay the end: a read after it neither fails nor starts
  // again.
  for (int i = 0; i < 2; ++i) {
    auto after = decoder->read(out.data(), out.size());
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(*after, 0U);
  }
}

// A seek must land where sequential decoding would be, sample for sample,
// whatever the format and rate (no click where a chunk or stream restarts).
TEST_F(Files, SeeksLandExactlyWhereSequentialDecodingIs) {
  const char* names[] = {"stereo48.wav", "stereo48.flac", "stereo48.ogg", "stereo44.wav", "mono22.wav",
                         "stereo44.ogg", "stereo48.mp3",  "stereo44.mp3", "untagged44.mp3", "vbr44.mp3",
                         "stereo32.mp3", "stereo22.mp3"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    auto sequential = open(path(name));
    ASSERT_TRUE(sequential);
    const auto all = readAll(*sequential);
    const std::uint64_t total = all.size() / 2;
    ASSERT_GT(total, 3U * kRate);
    // A second decoder, reused for the targets in turn, so each seek starts from whatever state
    // the last seek and read left behind.
    auto decoder = open(path(name));
    ASSERT_TRUE(decoder);
    // Forwards and backwards, near the start, in the middle and at the end.
    const std::uint64_t targets[] = {0, 1, 700, 3'001, 50'000, total / 2 + 77, total - 5'000, 10'007, 2,
                                     total - 1, 123'457};
    for (std::uint64_t target : targets) {
      SCOPED_TRACE(target);
      ASSERT_TRUE(decoder->seek(target));
      const auto got = readFrames(*decoder, std::min<std::uint64_t>(4'096, total - target));
      // Checked before the samples, since maxDifference looks only at the frames it is given and a
      // short read would pass. For the target total - 1 just one frame is expected.
      ASSERT_EQ(got.size() / 2, std::min<std::uint64_t>(4'096, total - target));
      EXPECT_LE(maxDifference(all, target, got), 1e-6);
    }
  }
}

// Tags after an MP3's audio (ID3v1, its extended block, APEv2 with or
// without a header, and both) must not cost the file its last frame.
TEST_F(Files, TagsAfterAnMp3sAudioLeaveItsFramesAsTheyAre) {
  const std::string audio = test::readFile(path("stereo44.mp3"));
  auto plain = open(path("stereo44.mp3"));
  ASSERT_TRUE(plain);
  const auto expected = readAll(*plain);
  auto le32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  auto ape = [&](bool withHeader) {
    const std::string item = le32(6) + le32(0) + std::string("Artist") + '\0' + "Someone";
    // An APEv2 size counts the items and the 32-byte footer but not the header: 22 + 32 = 54 for
    // this item, with or without a header.
    const std::uint32_t size = static_cast<std::uint32_t>(item.size()) + 32;
    auto block = [&](bool isHeader) {
      // The top bit says that the tag has a header, bit 29 that this block is the header. With a
      // header the two blocks carry 0xA0000000 and 0x80000000; without one the footer carries 0.
      const std::uint32_t flags = (withHeader ? 0x80000000U : 0U) | (isHeader ? 0x20000000U : 0U);
      return std::string("APETAGEX") + le32(2000) + le32(size) + le32(1) + le32(flags) + std::string(8, '\0');
    };
    return (withHeader ? block(true) : std::string()) + item + block(false);
  };
  // ID3v1 is a block of exactly 128 bytes at the end of the file, 3 + 125 here. The extended block
  // has 4 + 223 = 227 bytes and stands directly before it.
  std::string id3v1 = "TAG" + std::string(125, ' ');
  const std::string extended = "TAG+" + std::string(223, ' ');
  const std::pair<const char*, std::string> cases[] = {
      {"ID3v1", id3v1},
      {"extended ID3v1", extended + id3v1},
      {"APEv2 without a header", ape(false)},
      {"APEv2 with a header", ape(true)},
      {"APEv2 then ID3v1", ape(true) + id3v1},
  };
  for (const auto& [what, tags] : cases) {
    SCOPED_TRACE(what);
    const auto file = path(std::string("tagged ") + what + ".mp3");
    test::writeFile(file, audio + tags);
    auto decoder = open(file);
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->totalFrames(), expected.size() / 2);
    const auto got = readAll(*decoder);
    ASSERT_EQ(got.size(), expected.size());
    // The audio bytes are the same, so a decode from the start must match exactly. The tolerance
    // below is for the read after a seek.
    EXPECT_LE(maxDifference(expected, 0, got), 0.0);
    // The last 3,000 frames lie right before the tags, where a wrong idea of the audio's end would
    // show first.
    ASSERT_TRUE(decoder->seek(expected.size() / 2 - 3'000));
    EXPECT_LE(maxDifference(expected, expected.size() / 2 - 3'000, readFrames(*decoder, 3'000)), 1e-6);
  }
}

TEST_F(Files, LongMp3SeeksUseTheTableAndStillLandExactly) {
  const auto noise = test::noiseSamples(75 * 44'100, 2, 9, 0.3F);
  ASSERT_TRUE(test::writeWav(path("long.wav"), noise, 2, 44'100));
  ASSERT_TRUE(test::encodeMp3(path("long.wav"), path("long.mp3")));
  auto sequential = open(path("long.mp3"));
  ASSERT_TRUE(sequential);
  const auto all = readAll(*sequential);
  const std::uint64_t total = all.size() / 2;
  auto decoder = open(path("long.mp3"));
  ASSERT_TRUE(decoder);
  for (std::uint64_t i = 1; i <= 24; ++i) {
    // Far and near, scattered, forwards and back.
    const std::uint64_t target = (i * 1'234'567) % (total - 2'000);
    SCOPED_TRACE(target);
    ASSERT_TRUE(decoder->seek(target));
    const auto got = readFrames(*decoder, 1'500);
    ASSERT_EQ(got.size(), 3'000U);
    EXPECT_LE(maxDifference(all, target, got), 1e-6);
  }
}

// --- first audible frame, on a fake decoder ---

std::vector<float> silenceThen(std::uint64_t silentFrames, float left, float right, std::uint64_t after = 10) {
  // Puts one frame of the given values after the quiet ones; the rest stays zero. The caller must
  // leave after at 1 or more, since that frame is written without a check.
  std::vector<float> samples(2 * (silentFrames + after), 0.0F);
  for (std::uint64_t i = 0; i < silentFrames; ++i) {
    // Not zero but just below the threshold of 0.002, so a search that stopped at the first
    // non-zero sample would fail.
    samples[2 * i] = 0.0019F;
    samples[2 * i + 1] = -0.0019F;
  }
  samples[2 * silentFrames] = left;
  samples[2 * silentFrames + 1] = right;
  return samples;
}

TEST(FirstAudibleFrame, FindsTheFirstFrameAtTheThreshold) {
  struct Case {
    const char* what;
    std::vector<float> samples;
    std::uint64_t limit;
    std::optional<std::uint64_t> expected;
  };
  // The limit is a number of frames to search, not the last index: with 9,000 a sound at frame
  // 8,999 is found and one at frame 9,000 is not. Either channel may reach the threshold, with
  // either sign, and reaching it exactly is enough.
  const Case cases[] = {
      {"sound at once", silenceThen(0, 0.5F, 0.5F), 100, 0},
      {"right channel at -0.002", silenceThen(5'000, 0.0F, -0.002F), 100'000, 5'000},
      {"left at the threshold", silenceThen(9'000, 0.002F, 0.0F), 100'000, 9'000},
      {"just below everywhere", silenceThen(9'000, 0.0019999F, -0.0019999F), 100'000, std::nullopt},
      {"sound beyond the limit", silenceThen(9'000, 0.5F, 0.5F), 9'000, std::nullopt},
      {"sound on the last frame of the limit", silenceThen(8'999, 0.5F, 0.5F), 9'000, 8'999},
      {"decoder ends first", silenceThen(100, 0.0F, 0.0F), 100'000, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto control = std::make_shared<test::FakeDecoderControl>(c.samples);
    // Short reads make the search cross several blocks, so the frame it returns has to count the
    // blocks before it: frame 5,000 is the first of the sixth read.
    control->setMaxFramesPerRead(1'000);
    test::FakeDecoder decoder(control);
    EXPECT_EQ(firstAudibleFrame(decoder, c.limit), c.expected);
  }
}

TEST(FirstAudibleFrame, AReadErrorEndsTheSearchEmpty) {
  auto control = std::make_shared<test::FakeDecoderControl>(silenceThen(20'000, 0.5F, 0.5F));
  // The reads fail before the sound at frame 20,000, and the limit lies far beyond both, so the
  // empty result comes from the error and not from the limit.
  control->failReadsFrom(10'000);
  test::FakeDecoder decoder(control);
  EXPECT_EQ(firstAudibleFrame(decoder, 100'000), std::nullopt);
}

}  // namespace

// A seek far past the end (a stream of unknown length is not clamped by its
// player) leaves the decoder at the end, never somewhere inside the track,
// whatever the file's rate.
TEST(DecoderSeek, FarPastTheEndReadsNothing) {
  test::TempFolder folder;
  const auto noise96 = test::noiseSamples(96'000, 2, 7, 0.3F);
  ASSERT_TRUE(test::writeWav(folder / "stereo96.wav", noise96, 2, 96'000));
  const auto noise44 = test::noiseSamples(44'100, 2, 8, 0.3F);
  ASSERT_TRUE(test::writeWav(folder / "stereo44.wav", noise44, 2, 44'100));
  const auto noise48 = test::noiseSamples(48'000, 2, 9, 0.3F);
  ASSERT_TRUE(test::writeWav(folder / "stereo48.wav", noise48, 2, kRate));
  for (const char* name : {"stereo48.wav", "stereo44.wav", "stereo96.wav"}) {
    SCOPED_TRACE(name);
    // The files last one second, so 200,000 is plainly past the end. The huge targets catch
    // arithmetic that wraps in 64 bits: 2^62 + 4,096 frames of 4 bytes come to byte 16,384, which
    // is frame 4,096, well inside the track. The last one would wrap as soon as a little is added
    // to it.
    for (const std::uint64_t target : {std::uint64_t{200'000}, (std::uint64_t{1} << 62) + 4'096,
                                       (std::uint64_t{1} << 63) + 4'096, ~std::uint64_t{0} - 10}) {
      SCOPED_TRACE(target);
      // A fresh decoder for each target, so an earlier one that already stands at the end cannot
      // make the next seek look right.
      auto decoder = open(folder / name);
      ASSERT_TRUE(decoder);
      if (!decoder->seek(target)) continue;  // a refused seek is fine too
      std::vector<float> out(2 * 256);
      const auto got = decoder->read(out.data(), out.size());
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, 0U);
    }
  }
}

// --- resampling quality ---

namespace {

struct ToneFigures {
  double gainDb;      // the tone's level out against in
  double residualDb;  // everything else, against the tone
};

// Decodes a float tone of `hertz` at `fileRate` to `outRate` and measures one
// second of its left channel, away from the edges: one second holds a whole
// number of cycles of the tone and of every alias or image, so the DFT at the
// tone's frequency fits it exactly and what is left over is all the rest.
ToneFigures measureTone(const std::filesystem::path& folder, double hertz, std::uint32_t fileRate,
                        std::uint32_t outRate) {
  const std::uint64_t frames = 3ULL * fileRate;
  std::vector<float> samples(2 * frames);
  for (std::uint64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / fileRate;
    samples[2 * i] = samples[2 * i + 1] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * hertz * t));
  }
  const auto file = folder / ("tone" + std::to_string(static_cast<int>(hertz)) + "-" + std::to_string(fileRate) + ".wav");
  EXPECT_TRUE(test::writeWav(file, samples, 2, fileRate, test::WavEncoding::float32));
  auto decoder = open(file, outRate);
  // The zero figures returned on failure cannot pass for a good result: a residual of 0 dB misses
  // the caller's bound of -90 dB.
  if (!decoder) return {};
  const auto all = readAll(*decoder);
  const std::size_t n = outRate;
  // Decoding three seconds and measuring the middle one keeps the resampler's start and end out of
  // the figures.
  const std::size_t from = outRate;  // the second second
  EXPECT_GE(all.size() / 2, from + n);
  if (all.size() / 2 < from + n) return {};
  double re = 0.0;
  double im = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double phase = 2.0 * M_PI * hertz * static_cast<double>(i) / outRate;
    // Sums the output against a cosine and a sine of the tone's frequency; the two together catch
    // the tone whatever its phase, so a delay in the resampler does not lower the result.
    re += all[2 * (from + i)] * std::cos(phase);
    im += all[2 * (from + i)] * std::sin(phase);
  }
  // A sine of amplitude A summed against itself over n samples gives A * n / 2, so 2 / n turns the
  // sums back into amplitudes.
  re *= 2.0 / n;
  im *= 2.0 / n;
  double rest = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double phase = 2.0 * M_PI * hertz * static_cast<double>(i) / outRate;
    // Subtracts the fitted tone; what remains is noise, distortion, aliases and images together.
    const double e = all[2 * (from + i)] - (re * std::cos(phase) + im * std::sin(phase));
    rest += e * e;
  }
  const double amplitude = std::hypot(re, im);
  ToneFigures figures;
  figures.gainDb = 20.0 * std::log10(amplitude / 0.5);
  // Mean power of the rest over the tone's power, A * A / 2. For A = 0.5 that is 0.125, so -90 dB
  // allows a mean square of 1.25e-10. The floor of 1e-30 avoids the logarithm of zero.
  figures.residualDb = 10.0 * std::log10(std::max(rest / n, 1e-30) / (amplitude * amplitude / 2.0));
  return figures;
}

TEST(Resampling, TonesKeepTheirLevelAndNothingElseComesUp) {
  test::TempFolder folder;
  struct Case {
    double hertz;
    std::uint32_t fileRate;
    std::uint32_t outRate;
  };
  // The hard cases lie near half of the lower rate. A 9 kHz tone in a 22.05 kHz file has its first
  // image at 13,050 Hz, which a 48 kHz output can carry, so the resampler has to remove it. The
  // frequencies are whole numbers of hertz, as the one-second fit requires.
  const Case cases[] = {{1'000, 44'100, 48'000},  {5'000, 44'100, 48'000},  {12'000, 44'100, 48'000},
                        {17'000, 44'100, 48'000}, {20'000, 44'100, 48'000}, {1'000, 48'000, 44'100},
                        {17'000, 48'000, 44'100}, {20'000, 48'000, 44'100}, {9'000, 22'050, 48'000},
                        {15'000, 96'000, 48'000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.hertz) + " Hz, " + std::to_string(c.fileRate) + " -> " + std::to_string(c.outRate));
    const ToneFigures figures = measureTone(folder.path(), c.hertz, c.fileRate, c.outRate);
    std::printf("%6.0f Hz %6u -> %6u Hz: gain %+.4f dB, all else %.1f dB\n", c.hertz, c.fileRate, c.outRate,
                figures.gainDb, figures.residualDb);
    // 0.1 dB is about 1.2 percent of the amplitude, up or down.
    EXPECT_LE(std::abs(figures.gainDb), 0.1);
    EXPECT_LT(figures.residualDb, -90.0);
  }
}

// A 44.1 kHz file with NaN and infinite samples: they come out as silence and
// the tone after them is whole (they used to poison the resampler for the
// rest of the track).
TEST(Resampling, NonFiniteSamplesLeaveTheRestOfTheTrackAlone) {
  test::TempFolder folder;
  // The first rate needs resampling to the engine's rate, the second does not, so both paths have
  // to deal with the bad samples.
  for (std::uint32_t rate : {44'100U, 48'000U}) {
    SCOPED_TRACE(rate);
    auto decoder = open(test::writeNonFiniteTone(folder.path(), rate));
    ASSERT_TRUE(decoder);
    const auto all = readAll(*decoder);
    // Three seconds are expected, and up to two frames may be missing at the end.
    ASSERT_GE(all.size(), 2U * 3 * kRate - 4);
    for (std::size_t i = 0; i < all.size(); ++i) ASSERT_TRUE(std::isfinite(all[i])) << "sample " << i;
    double energy = 0.0;
    // Measures from 2.1 s to 2.9 s, frames 100,800 to 139,200, to keep clear of the edges of the
    // last second. The divisor below counts the same stretch: 2 * 38,400 samples.
    for (std::size_t i = 2 * (2 * kRate + kRate / 10); i < 2 * (3 * kRate - kRate / 10); ++i) energy += all[i] * all[i];
    const double rms = std::sqrt(energy / (2.0 * (kRate - kRate / 5)));
    // The root mean square of a sine of amplitude 0.5, about 0.354.
    EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0), 0.01);
  }
}

}  // namespace

// --- damaged and hostile files ---

TEST(HostileFiles, EachGivesAClearErrorOrPlaysAndNothingCrashes) {
  test::TempFolder folder;
  std::string error;
  const auto files = test::makeHostileFiles(folder.path(), error);
  // An empty list means that the files could not be made; without this check the loop would run
  // over nothing and the test would pass.
  ASSERT_FALSE(files.empty()) << error;
  for (const auto& file : files) {
    for (std::uint32_t rate : {kRate, 44'100U}) {
      SCOPED_TRACE(file.what + " at " + std::to_string(rate));
      auto decoder = openDecoder(file.path, rate);
      if (!decoder) {
        const std::string prefix = "cannot decode " + file.path.string() + ": ";
        EXPECT_EQ(decoder.error().rfind(prefix, 0), 0U) << decoder.error();
        EXPECT_GT(decoder.error().size(), prefix.size());
        EXPECT_NE(decoder.error().find(file.reason), std::string::npos) << decoder.error();
        // An outcome other than plays or refused meets neither this check nor the one after the
        // open, so such a file may go either way. A refusal must still carry the reason listed for
        // the file.
        EXPECT_NE(file.outcome, test::HostileOutcome::plays) << decoder.error();
        continue;
      }
      EXPECT_NE(file.outcome, test::HostileOutcome::refused);
      // Through to the end (or an error), then seeks and reads again.
      std::vector<float> block(2 * 4'096);
      std::uint64_t frames = 0;
      // The bound ends a file that never reports its end: 20,000 blocks of 4,096 frames are about
      // 82 million frames.
      for (int i = 0; i < 20'000; ++i) {
        const auto got = (*decoder)->read(block.data(), block.size());
        if (!got || *got == 0) break;
        // Whatever a damaged file holds, the samples handed out must be finite.
        for (std::size_t k = 0; k < 2 * *got; ++k) ASSERT_TRUE(std::isfinite(block[k]));
        frames += *got;
      }
      if (file.outcome == test::HostileOutcome::plays) {
        EXPECT_GT(frames, 0U);
      }
      // The targets come from the frames really delivered, not from the length the file claims:
      // the middle, past the end, the start, then inside again. Seeks may be refused and read
      // results are ignored; what counts here is that the decoder survives them in this order.
      for (const std::uint64_t target : {frames / 2, frames + 1'000, std::uint64_t{0}, frames / 3}) {
        if ((*decoder)->seek(target)) {
          (void)(*decoder)->read(block.data(), block.size());
        }
      }
    }
  }
}
