/*
 * Finds the recorded streams, writes altered bytes to temporary files and turns what ffmpeg and
 * ffprobe say about them into strings a test can compare. A path's extension picks the demuxer, so
 * it must survive from fixture to TempFile to command. Tests should ask have_ffmpeg() before
 * relying on the tools' output.
 */
#pragma once
// Helpers for native tests that check bitstreams with Debian's ffmpeg/ffprobe:
// the recorded x264/x265 fixtures and the tools.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/testing/run_command.hpp"

namespace slatewing::testing {

// The build must define SLATEWING_SOURCE_DIR as the source root.
inline std::filesystem::path fixture_dir() {
  return std::filesystem::path(SLATEWING_SOURCE_DIR) / "capture/tests/fixtures/bitstream";
}

// The extension includes its dot, as path::extension() returns it.
inline std::vector<std::filesystem::path> fixtures(const std::string& extension) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(fixture_dir())) {
    if (e.path().extension() == extension) out.push_back(e.path());
  }
  // Directory order is unspecified; sorting keeps the parameter order the same on every machine.
  std::sort(out.begin(), out.end());
  return out;
}

// Every H.264 then every HEVC fixture, each list sorted.
inline std::vector<std::filesystem::path> bitstream_fixtures() {
  auto out = fixtures(".h264");
  auto hevc = fixtures(".hevc");
  out.insert(out.end(), hevc.begin(), hevc.end());
  return out;
}

// A fixture's test name: its stem with every non-alphanumeric as '_'.
inline std::string fixture_name(const ::testing::TestParamInfo<std::filesystem::path>& info) {
  // GoogleTest accepts only letters, digits and underscores here and wants unique names, so stems
  // must not differ only in punctuation: "a-1" and "a.1" both become "a_1".
  std::string s = info.param.stem().string();
  for (char& c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return s;
}

// A file that can't be opened gives an empty vector, not an error.
inline std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A file in a per-test temporary folder, removed with the object.
class TempFile {
 public:
  TempFile(const std::vector<std::uint8_t>& bytes, const std::string& extension) {
    char dir[] = "/tmp/slatewing-bitstream-XXXXXX";
    dir_ = mkdtemp(dir) ? dir : "/tmp";
    path_ = dir_ / ("stream" + extension);
    // The stream is local, so the bytes are flushed and the file closed before a tool opens
    // path().
    std::ofstream out(path_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  ~TempFile() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // The destructor deletes the folder, so a copy would take the file away from the other object.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path path_;
};

// Any extension but .h264 counts as HEVC.
inline std::string demuxer_for(const std::filesystem::path& p) {
  return p.extension() == ".h264" ? "h264" : "hevc";
}

// The decoded pictures' hashes, one line per frame, comment lines dropped.
inline std::string framemd5(const std::filesystem::path& p) {
  int status = 0;
  // Stderr is merged in so that a failure's message reaches the returned text.
  std::string all = run("ffmpeg -nostdin -v error -f " + demuxer_for(p) + " -i '" + p.string() +
                            "' -f framemd5 - 2>&1",
                        &status);
  // The failure text stands in for the hashes, so a comparison with real ones fails and shows the
  // reason.
  if (status != 0) return "ffmpeg failed: " + all;
  std::string frames;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    // The length takes the newline along; substr() clips it when the last line has none.
    if (all[start] != '#') frames += all.substr(start, end - start + 1);
    start = end + 1;
  }
  return frames;
}

// "color_range=pc\ncolor_space=bt709\n..." as ffprobe reports the stream.
inline std::string probe_colour(const std::filesystem::path& p) {
  return run("ffprobe -v error -f " + demuxer_for(p) + " -select_streams v:0 -show_entries "
             "stream=color_range,color_primaries,color_transfer,color_space "
             "-of default=noprint_wrappers=1 '" + p.string() + "' 2>&1");
}

inline bool have_ffmpeg() {
  // Starts nonzero because run() leaves it untouched when the shell can't be started.
  int status = -1;
  run("ffmpeg -version >/dev/null 2>&1 && ffprobe -version >/dev/null 2>&1", &status);
  return status == 0;
}

}  // namespace slatewing::testing
