/*
 * Builds a folder of audio files and a list that pairs them with the outcome expected of each.
 * makeHostileFiles writes one good noise WAV and encodes it to the other formats; these stay on
 * disk and are read back as raw material for the cut, bit-flipped, misnamed and lying variants.
 * Headers with unusual channel counts, rates or ADPCM blocks are laid out byte by byte by rawWav
 * and growingStepMsAdpcm. The random damage uses fixed seeds or the file's size as seed, so equal
 * input gives equal files.
 */
#include "tests/support/hostile_files.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>

#include "tests/support/audio_fixtures.h"
#include "tests/support/file_contents.h"
#include "tests/support/wav_writer.h"

namespace vek::test {
namespace {

// Overwrites in place, low byte first as RIFF wants: 0x7FFF becomes FF 7F. The string must already
// reach at + 1, since nothing is appended.
void putLe16(std::string& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

void putLe32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A WAV header of `channels` and `rate` over a few frames of silence; the
// writer cannot make 255 channels portably, so the header is written here.
std::string rawWav(std::uint32_t channels, std::uint32_t rate, std::uint32_t frames) {
  // Two bytes per sample, as the format below is 16-bit PCM: 255 channels make 510-byte frames,
  // and 0 channels leave the data chunk empty whatever `frames` says.
  const std::uint32_t block = 2 * channels;
  const std::uint32_t data = block * frames;
  // The dots hold the place of the RIFF size, patched once the length is known. The fmt size then
  // sits at 16, its body at 20 to 35, the data tag at 36, the data size at 40 and the samples from
  // 44.
  std::string bytes = "RIFF....WAVEfmt ";
  bytes.append(4, '\0');
  bytes.append(16, '\0');
  bytes += "data";
  bytes.append(4, '\0');
  bytes.append(data, '\0');
  // The RIFF size leaves out the 8 bytes of its own tag and size field.
  putLe32(bytes, 4, static_cast<std::uint32_t>(bytes.size() - 8));
  putLe32(bytes, 16, 16);
  putLe16(bytes, 20, 1);
  putLe16(bytes, 22, static_cast<std::uint16_t>(channels));
  putLe32(bytes, 24, rate);
  putLe32(bytes, 28, rate * block);
  putLe16(bytes, 32, static_cast<std::uint16_t>(block));
  putLe16(bytes, 34, 16);
  putLe32(bytes, 40, data);
  return bytes;
}

// An MS-ADPCM WAV (format tag 2) of `blocks` blocks of 256 bytes whose every
// block starts at the largest step size and holds nothing but the nibble -8,
// which triples the step each sample: a few samples in, the decoder's step
// arithmetic leaves 32 bits.
std::string growingStepMsAdpcm(std::uint16_t channels, std::uint32_t blocks, std::uint16_t blockBytes = 256) {
  // Per channel: one predictor byte, a 2-byte step size and two 2-byte starting samples.
  const std::uint32_t headerBytes = 7U * channels;
  // The two starting samples count as frames, and each byte after the header holds two nibbles:
  // 256 bytes give 2 + 249 * 2 = 500 frames in mono and 2 + 242 * 2 / 2 = 244 in stereo. The max
  // keeps the unsigned subtraction from wrapping for 4-byte blocks, which come out as 2 frames.
  const std::uint32_t framesPerBlock = 2 + (std::max<std::uint32_t>(blockBytes, headerBytes) - headerBytes) * 2 / channels;
  static constexpr std::int16_t coefficients[7][2] = {{256, 0},   {512, -256}, {0, 0},    {192, 64},
                                                      {240, 0},   {460, -208}, {392, -232}};
  // 16 common bytes, a 2-byte extension size, then the 32 bytes it announces: frames per block,
  // the number of pairs and seven pairs of 4 bytes.
  std::string fmt(50, '\0');
  putLe16(fmt, 0, 2);
  putLe16(fmt, 2, channels);
  putLe32(fmt, 4, 44'100);
  putLe32(fmt, 8, 44'100U * blockBytes / framesPerBlock);
  putLe16(fmt, 12, blockBytes);
  putLe16(fmt, 14, 4);
  putLe16(fmt, 16, 32);
  putLe16(fmt, 18, static_cast<std::uint16_t>(framesPerBlock));
  putLe16(fmt, 20, 7);
  for (std::size_t i = 0; i < 7; ++i) {
    putLe16(fmt, 22 + 4 * i, static_cast<std::uint16_t>(coefficients[i][0]));
    putLe16(fmt, 24 + 4 * i, static_cast<std::uint16_t>(coefficients[i][1]));
  }
  // 0x88 packs the nibble -8 twice. The block is at least as long as its header until the resize,
  // so the header writes below stay inside the string even when blockBytes is 4.
  std::string block(std::max<std::uint32_t>(blockBytes, headerBytes), static_cast<char>(0x88));
  // Header: the predictors (0), then per channel the step size 32767, then
  // the two starting samples (0) of each channel.
  for (std::size_t i = 0; i < headerBytes; ++i) block[i] = 0;
  // The step sizes follow the one-byte predictors: offset 1 in mono, 2 and 4 in stereo.
  for (std::size_t c = 0; c < channels; ++c) putLe16(block, channels + 2 * c, 0x7FFF);
  block.resize(blockBytes);
  std::string data;
  for (std::uint32_t i = 0; i < blocks; ++i) data += block;

  std::string bytes = "RIFF....WAVEfmt ....";
  bytes += fmt;
  bytes += "fact........";
  bytes += "data....";
  bytes += data;
  putLe32(bytes, 4, static_cast<std::uint32_t>(bytes.size() - 8));
  putLe32(bytes, 16, static_cast<std::uint32_t>(fmt.size()));
  // 20 + 50 = 70 is where the fact tag starts; its size is at 74, the frame count at 78 and the
  // data size at 86.
  const std::size_t fact = 20 + fmt.size();
  putLe32(bytes, fact + 4, 4);
  putLe32(bytes, fact + 8, blocks * framesPerBlock);
  putLe32(bytes, fact + 16, static_cast<std::uint32_t>(data.size()));
  return bytes;
}

}  // namespace

std::filesystem::path writeNonFiniteTone(const std::filesystem::path& folder, std::uint32_t rate) {
  const std::uint64_t frames = 3ULL * rate;
  std::vector<float> samples(2 * frames);
  for (std::uint64_t i = 0; i < frames; ++i) {
    const auto v = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 1'000.0 * static_cast<double>(i) / rate));
    samples[2 * i] = samples[2 * i + 1] = v;
  }
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()};
  // Index 2 * rate is the left sample of the frame at one second, and 60 interleaved samples cover
  // 30 frames. Three values cycling over two channels bring each value to both channels.
  for (std::size_t i = 0; i < 60; ++i) samples[2 * rate + i] = bad[i % 3];
  const auto path = folder / ("nonfinite" + std::to_string(rate) + ".wav");
  (void)writeWav(path, samples, 2, rate, WavEncoding::float32);
  return path;
}

// The good files are raw material and are not listed themselves. On the first encoder failure the
// list comes back empty, while files written up to then stay in the folder.
std::vector<HostileFile> makeHostileFiles(const std::filesystem::path& folder, std::string& error) {
  std::vector<HostileFile> files;
  const auto noise = noiseSamples(3 * 44'100, 2, 11, 0.3F);
  const auto wav = folder / "good.wav";
  if (auto made = writeWav(wav, noise, 2, 44'100); !made) {
    error = made.error();
    return {};
  }
  for (auto [ext, encode] : {std::pair{"flac", &encodeFlac}, std::pair{"ogg", &encodeOgg}}) {
    if (auto made = encode(wav, folder / (std::string("good.") + ext)); !made) {
      error = made.error();
      return {};
    }
  }
  if (auto made = encodeMp3(wav, folder / "good.mp3"); !made) {
    error = made.error();
    return {};
  }
  auto add = [&](const std::string& what, const std::string& name, const std::string& bytes, HostileOutcome outcome,
                 const std::string& reason = "") {
    writeFile(folder / name, bytes);
    files.push_back({what, folder / name, outcome, reason});
  };

  for (const char* ext : {"wav", "flac", "ogg", "mp3"}) {
    const std::string good = readFile(folder / (std::string("good.") + ext));
    add(std::string("empty .") + ext, std::string("empty.") + ext, "", HostileOutcome::refused);
    add(std::string(ext) + " cut at 1 %", std::string("cut1.") + ext, good.substr(0, good.size() / 100),
        HostileOutcome::either);
    add(std::string(ext) + " cut at 50 %", std::string("cut50.") + ext, good.substr(0, good.size() / 2),
        HostileOutcome::plays);
    std::mt19937 random(static_cast<unsigned>(good.size()));
    std::string flipped = good;
    for (int i = 0; i < 24; ++i) {
      // Positions start at 64, which spares the magic bytes at the front. The file must be longer
      // than 64 bytes, or the modulus would be zero or wrap.
      const std::size_t at = 64 + random() % (flipped.size() - 64);
      flipped[at] = static_cast<char>(flipped[at] ^ (1 << (random() % 8)));
    }
    add(std::string(ext) + " with flipped bits", std::string("flipped.") + ext, flipped, HostileOutcome::either);
  }
  add("flac named .mp3", "really-flac.mp3", readFile(folder / "good.flac"), HostileOutcome::plays);
  add("ogg named .wav", "really-ogg.wav", readFile(folder / "good.ogg"), HostileOutcome::plays);

  {
    std::string lying = readFile(wav);
    // Only the data chunk's size changes, so the claim runs far past the real end of the file:
    // 0x7FFFFFFC / 4 is 536,870,911 frames.
    putLe32(lying, lying.find("data") + 4, 0x7FFF'FFFCU);  // about 2^29 frames of 4 bytes
    add("wav header claiming 2^29 frames", "lying.wav", lying, HostileOutcome::plays);
    // STREAMINFO's 36-bit total sample count: 2^31.
    std::string flac = readFile(folder / "good.flac");
    // The count's top 4 bits share byte 21 with the sample size, so just the low nibble is
    // cleared. Bytes 22 to 25 hold the other 32 bits, and 0x80 in the first of them makes 2^31.
    flac[21] = static_cast<char>(flac[21] & 0xF0);
    flac[22] = static_cast<char>(0x80);
    flac[23] = flac[24] = flac[25] = 0;
    add("flac header claiming 2^31 frames", "lying.flac", flac, HostileOutcome::plays);
  }
  {
    std::string ogg = readFile(folder / "good.ogg");
    // The top byte of the Vorbis comment count.
    const std::size_t header = ogg.find("\x03vorbis");
    if (header != std::string::npos) {
      // After the 7-byte packet mark come a 32-bit little-endian vendor length, the vendor text
      // and the 32-bit comment count. Reading two length bytes is enough for a vendor text below
      // 65,536 bytes.
      const std::size_t vendor = header + 7;
      const std::uint32_t vendorLength = static_cast<unsigned char>(ogg[vendor]) |
                                         static_cast<unsigned char>(ogg[vendor + 1]) << 8;
      // Skips the length field and the text to the count's fourth byte; a small count n becomes
      // 0x20000000 + n, over 536 million.
      ogg[vendor + 4 + vendorLength + 3] = 0x20;
    }
    add("ogg with a damaged comment count", "comments.ogg", ogg, HostileOutcome::either);
  }
  add("wav of 0 channels", "zero-channels.wav", rawWav(0, 44'100, 16), HostileOutcome::refused, "channel count");
  add("wav of 255 channels", "ch255.wav", rawWav(255, 44'100, 64), HostileOutcome::refused, "channel count 255");
  // The first count that does not fit one byte: its low byte is 0.
  add("wav of 256 channels", "ch256.wav", rawWav(256, 44'100, 64), HostileOutcome::refused, "channel count 256");
  add("wav at 1 Hz", "rate1.wav", rawWav(2, 1, 64), HostileOutcome::refused, "sample rate 1 Hz");
  add("wav at 7,999 Hz", "rate7999.wav", rawWav(2, 7'999, 64), HostileOutcome::refused, "sample rate 7999 Hz");
  add("wav at 400 kHz", "rate400k.wav", rawWav(2, 400'000, 64), HostileOutcome::refused, "sample rate 400000 Hz");
  {
    const auto eight = noiseSamples(44'100, 8, 12, 0.3F);
    (void)writeWav(folder / "eight.wav", eight, 8, 44'100);
    // Pushed directly, since writeWav has already made the file and `add` would write it from
    // bytes.
    files.push_back({"wav of 8 channels", folder / "eight.wav", HostileOutcome::plays, ""});
    // With the refused 7,999 Hz and 400 kHz above, these two fix the lower limit at 8,000 Hz and
    // put the upper one between 384 and 400 kHz.
    for (std::uint32_t rate : {8'000U, 384'000U}) {
      const auto tone = noiseSamples(rate / 2, 2, 13, 0.3F);
      const auto path = folder / ("rate" + std::to_string(rate) + ".wav");
      (void)writeWav(path, tone, 2, rate);
      files.push_back({"wav at " + std::to_string(rate) + " Hz", path, HostileOutcome::plays, ""});
    }
  }
  {
    std::mt19937 random(99);
    std::string bytes(200'000, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    // Random bytes may hold two MPEG frame headers in a row by chance.
    for (const char* name : {"random.wav", "random.flac", "random.ogg"}) {
      add(std::string("random bytes as ") + name, name, bytes, HostileOutcome::refused);
    }
    for (const char* name : {"random.mp3", "random"}) {
      add(std::string("random bytes as ") + name, name, bytes, HostileOutcome::either);
    }
  }
  // Decoded as it comes (noise), with no undefined arithmetic on the way.
  for (const std::uint16_t channels : {1, 2}) {
    add("ms-adpcm wav whose step size outgrows 32 bits, " + std::to_string(channels) + " channel(s)",
        "adpcm-step" + std::to_string(channels) + ".wav", growingStepMsAdpcm(channels, 64), HostileOutcome::plays);
    // A predictor byte past the seven coefficient pairs in a later block
    // (the second channel's in stereo), found before anything is decoded.
    std::string predictor = growingStepMsAdpcm(channels, 64);
    // Samples start 8 bytes past the tag. Block 40 begins 10,240 bytes into them, and its first
    // bytes are the predictors, so the byte changed is 10,240 in mono and 10,241 in stereo.
    const std::size_t data = predictor.find("data") + 8;
    predictor[data + 40 * 256 + channels - 1] = static_cast<char>(136);
    add("ms-adpcm wav naming predictor 136, " + std::to_string(channels) + " channel(s)",
        "adpcm-predictor" + std::to_string(channels) + ".wav", predictor, HostileOutcome::refused,
        "predictor 136 (0 to 6)");
  }
  add("ms-adpcm wav of blocks smaller than their headers", "adpcm-small-blocks.wav", growingStepMsAdpcm(1, 64, 4),
      HostileOutcome::refused, "blocks of 4 bytes cannot hold their 7-byte headers");
  for (std::uint32_t rate : {44'100U, 48'000U}) {
    files.push_back({"float wav with NaN and inf at " + std::to_string(rate) + " Hz", writeNonFiniteTone(folder, rate),
                     HostileOutcome::plays, ""});
  }
  return files;
}

}  // namespace vek::test
