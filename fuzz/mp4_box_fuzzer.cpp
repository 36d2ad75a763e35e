// Arbitrary bytes as an MP4 file: the box walker must read the same boxes whether the bytes
// are read at offsets or held in memory and never place one outside its level; the proof of a
// written file must end in facts or a reason, never a crash or a read past the bytes; and the
// reader of a source's tracks and tags under it must agree with the proof and keep its counts
// in their ranges and its atoms within the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "mp4_box.h"
#include "mp4_file.h"
#include "output_check.h"

namespace {

using namespace tessalind;

bool is_container(const std::string& type) {
  for (const char* container : {"moov", "trak", "mdia", "minf", "stbl", "udta", "wave", "edts"}) {
    if (type == container) return true;
  }
  return false;
}

/// Walks a level held in memory and the containers below it, checking each box lies inside.
void walk_in_memory(BoxBytes bytes, int depth) {
  BoxLevel level = memory_level(bytes);
  Box box;
  uint64_t end = 0;
  while (next_box(&level, &box) == BoxStep::Found) {
    if (box.offset != end || box.size < box.header_size || box.size > bytes.size - box.offset)
      std::abort();
    end = box.offset + box.size;
    if (depth < 8 && is_container(box.type)) walk_in_memory(payload_in(level, box), depth + 1);
    if (std::optional<FullBox> full = full_box(payload_in(level, box))) {
      if (full->body.size + 4 != box.payload_size()) std::abort();
    }
  }
  // Looking a child up meets the same boxes as the walk did.
  BoxBytes found;
  if (find_box(bytes, "moov", &found) == BoxStep::Found &&
      (found.data < bytes.data || found.data + found.size > bytes.data + bytes.size))
    std::abort();
}

/// The top level walked through a read function and in memory must agree box for box.
void compare_file_and_memory(BoxBytes bytes) {
  const BoxReader read = [bytes](uint64_t offset, size_t count, uint8_t* out) {
    if (offset > bytes.size || count > bytes.size - offset) return false;
    std::memcpy(out, bytes.data + offset, count);
    return true;
  };
  BoxLevel from_file = file_level(read, bytes.size);
  BoxLevel from_memory = memory_level(bytes);
  for (;;) {
    Box a;
    Box b;
    const BoxStep step = next_box(&from_file, &a);
    if (next_box(&from_memory, &b) != step) std::abort();
    if (step != BoxStep::Found) return;
    if (a.type != b.type || a.offset != b.offset || a.size != b.size ||
        a.header_size != b.header_size)
      std::abort();
  }
}

/// The first sound track's numbers in their ranges, as the proof read them, and every freeform
/// atom's text and bytes taken from the file.
void check_file(const Mp4File& mp4, const OutputFacts& facts, std::string_view bytes) {
  if (mp4.audio_tracks < 0 || mp4.audio_tracks != facts.audio_streams) std::abort();
  if (mp4.audio_tracks > 0) {
    const Mp4Track& track = mp4.audio;
    if (track.sample_frames < 0 || track.edit_start < 0 || track.common_duration < 0 ||
        (track.presented_frames && *track.presented_frames <= 0))
      std::abort();
    if (track.codec.size() != 4 || track.sample_rate <= 0 || track.channels < 0 ||
        track.descriptions < 1)
      std::abort();
    if (track.codec != facts.codec || track.sample_frames != facts.sample_frames ||
        track.channels != facts.channels || track.sample_rate != facts.sample_rate)
      std::abort();
  }
  for (const Mp4Freeform& atom : mp4.freeform) {
    for (const std::string* text : {&atom.mean, &atom.name, &atom.bytes}) {
      if (text->size() > bytes.size() || bytes.find(*text) == std::string_view::npos) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const BoxBytes bytes{data, size};
  compare_file_and_memory(bytes);
  walk_in_memory(bytes, 0);

  OutputFile file;
  file.size = size;
  file.bytes = data;
  OutputFacts facts;
  std::string error;
  const bool proven = read_mp4_facts(file, &facts, &error);
  if (proven) {
    if (facts.sample_frames < 0 || facts.audio_streams < 0) std::abort();
  } else if (error.empty()) {
    std::abort();
  }
  // The source's reader and the proof read one file alike, and refuse one for the same reason.
  Mp4File mp4;
  std::string file_error;
  const bool read = read_mp4_file(file, &mp4, &file_error);
  if (read != proven || file_error != error) std::abort();
  if (read) check_file(mp4, facts, std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
