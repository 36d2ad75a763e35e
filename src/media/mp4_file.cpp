// The reader of an MP4 file's boxes: its top level, its tracks and their sample tables, proven to
// lie in the file, the first sound track's facts, and the freeform atoms of its tags.
#include "mp4_file.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <vector>

#include "byte_order.h"
#include "mp4_box.h"
#include "text.h"

namespace tessalind {
namespace {

// A garbled file must never make us hold much: the moov of a day of 192 kHz ALAC is ~20 MiB.
constexpr uint64_t MAX_MOOV_BYTES = 64ull << 20;

/// What went wrong walking the boxes inside a box, in the proof's words.
std::string broken_inside(const std::string& parent_type, BoxStep step) {
  if (step == BoxStep::TooMany)
    return "the '" + parent_type + "' box holds too many boxes to be ours";
  return "a box inside the '" + parent_type + "' box runs past its end";
}

/// The first child box of the type; none, with *error set, when there is none or the parent
/// is garbled before it.
std::optional<BoxBytes> child(BoxBytes parent, const std::string& parent_type,
                              const std::string& type, std::string* error) {
  BoxBytes payload;
  const BoxStep step = find_box(parent, type, &payload);
  if (step == BoxStep::Found) return payload;
  *error = step == BoxStep::End ? "the '" + parent_type + "' box has no '" + type + "' box"
                                : broken_inside(parent_type, step);
  return std::nullopt;
}

/// A full box's body after its version and flags, when it holds at least `needed` bytes.
std::optional<BoxBytes> table(BoxBytes stbl, const std::string& type, size_t needed,
                              std::string* error) {
  std::optional<BoxBytes> box = child(stbl, "stbl", type, error);
  if (!box) return std::nullopt;
  std::optional<FullBox> full = full_box(*box);
  if (!full || !full->body.has(0, needed)) {
    *error = "the '" + type + "' box is too short";
    return std::nullopt;
  }
  return full->body;
}

/// Where the file's bytes are, as the top level of boxes lays them out.
struct Layout {
  uint64_t moov_offset = 0;  ///< of the first moov's payload; 0 when there is none
  uint64_t moov_size = 0;
  std::vector<std::pair<uint64_t, uint64_t>> mdat;  ///< each mdat's payload: begin, end
};

/// What is wrong with the top level of the file when the walk stopped at this step.
std::string top_level_error(BoxStep step, const Box& box) {
  // A box whose name is garbage is where the file stops making sense: say where instead.
  const std::string what = box.type.find('?') == std::string::npos
                               ? "the '" + box.type + "' box"
                               : "the box at byte " + std::to_string(box.offset);
  switch (step) {
    case BoxStep::CutHeader:
      return "the file ends inside a box header";
    case BoxStep::ImpossibleSize:
      return what + " has an impossible size";
    case BoxStep::PastTheEnd:
      return what + " runs past the end of the file";
    case BoxStep::TooMany:
      return "the file has too many boxes to be ours";
    case BoxStep::Found:
    case BoxStep::End:
      break;
  }
  return "";
}

std::optional<Layout> walk_top_level(const OutputFile& file, std::string* error) {
  const BoxReader read = [&file](uint64_t offset, size_t count, uint8_t* out) {
    return read_output_bytes(file, offset, count, out);
  };
  BoxLevel level = file_level(read, file.size);
  Layout layout;
  Box box;
  BoxStep step;
  while ((step = next_box(&level, &box)) == BoxStep::Found) {
    if (box.type == "moov" && layout.moov_offset == 0) {
      layout.moov_offset = box.payload_offset();
      layout.moov_size = box.payload_size();
    } else if (box.type == "mdat") {
      layout.mdat.emplace_back(box.payload_offset(), box.offset + box.size);
    }
  }
  if (step != BoxStep::End) {
    *error = top_level_error(step, box);
    return std::nullopt;
  }
  if (layout.moov_offset == 0) {
    *error = "no moov atom";
    return std::nullopt;
  }
  return layout;
}

/// Whether the bytes from begin to end are all in one mdat's payload.
bool inside_mdat(const Layout& layout, uint64_t begin, uint64_t end) {
  // The boxes were found in file order, so the last one starting at or before begin is the one.
  auto after = std::upper_bound(layout.mdat.begin(), layout.mdat.end(), begin,
                                [](uint64_t offset, const std::pair<uint64_t, uint64_t>& mdat) {
                                  return offset < mdat.first;
                                });
  return after != layout.mdat.begin() && end <= std::prev(after)->second;
}

/// The track's length in its timescale and its sample count, from "stts", and its runs of
/// packets of one duration.
struct Durations {
  uint64_t samples = 0;
  uint64_t ticks = 0;
  std::vector<std::pair<uint32_t, uint32_t>> runs;  ///< packets, and the ticks each lasts
};

std::optional<Durations> read_stts(BoxBytes stbl, std::string* error) {
  std::optional<BoxBytes> stts = table(stbl, "stts", 4, error);
  if (!stts) return std::nullopt;
  const uint32_t entries = be32(stts->data);
  if (entries > (stts->size - 4) / 8) {
    *error = "the 'stts' table runs past its box";
    return std::nullopt;
  }
  Durations total;
  for (uint32_t i = 0; i < entries; ++i) {
    const uint8_t* entry = stts->data + 4 + 8ull * i;
    const uint64_t count = be32(entry);
    const uint64_t ticks = count * be32(entry + 4);  // both 32 bits: cannot overflow
    if (ticks > std::numeric_limits<uint64_t>::max() - total.ticks) {
      *error = "the 'stts' table adds up past any length";
      return std::nullopt;
    }
    total.samples += count;
    total.ticks += ticks;
    if (count != 0) total.runs.emplace_back(static_cast<uint32_t>(count), be32(entry + 4));
  }
  return total;
}

/// Proves every sample of the track lies in an mdat inside the file, with "stsz", "stsc" and
/// "stco"/"co64" agreeing on how many there are; returns the sample count.
std::optional<uint64_t> check_sample_ranges(BoxBytes stbl, const Layout& layout, uint64_t file_size,
                                            std::string* error) {
  std::optional<BoxBytes> stsz = table(stbl, "stsz", 8, error);
  if (!stsz) return std::nullopt;
  const uint32_t constant_size = be32(stsz->data);
  const uint32_t sample_count = be32(stsz->data + 4);
  if (constant_size == 0 && sample_count > (stsz->size - 8) / 4) {
    *error = "the 'stsz' table runs past its box";
    return std::nullopt;
  }
  std::optional<BoxBytes> stsc = table(stbl, "stsc", 4, error);
  if (!stsc) return std::nullopt;
  const uint32_t runs = be32(stsc->data);
  if (runs > (stsc->size - 4) / 12) {
    *error = "the 'stsc' table runs past its box";
    return std::nullopt;
  }
  std::string co64_error;
  std::optional<BoxBytes> offsets = table(stbl, "stco", 4, error);
  size_t offset_width = 4;
  if (!offsets) {
    offsets = table(stbl, "co64", 4, &co64_error);
    if (!offsets) return std::nullopt;  // *error says there is no "stco"
    offset_width = 8;
  }
  const uint32_t chunks = be32(offsets->data);
  if (chunks > (offsets->size - 4) / offset_width) {
    *error = "the chunk offset table runs past its box";
    return std::nullopt;
  }
  if (chunks > 0 && (runs == 0 || be32(stsc->data + 4) != 1)) {
    *error = "the 'stsc' table does not start at the first chunk";
    return std::nullopt;
  }

  uint64_t sample = 0;
  uint32_t run = 0;
  for (uint64_t chunk = 1; chunk <= chunks; ++chunk) {
    while (run + 1 < runs && be32(stsc->data + 4 + 12ull * (run + 1)) <= chunk) {
      if (be32(stsc->data + 4 + 12ull * (run + 1)) <= be32(stsc->data + 4 + 12ull * run)) {
        *error = "the 'stsc' table is out of order";
        return std::nullopt;
      }
      ++run;
    }
    const uint64_t in_chunk = be32(stsc->data + 4 + 12ull * run + 4);
    if (in_chunk > sample_count - sample) {
      *error = "the sample tables disagree: 'stsc' places more samples than 'stsz' sizes";
      return std::nullopt;
    }
    // Samples follow one another in their chunk, so the chunk's end is its last sample's end.
    uint64_t bytes = 0;
    if (constant_size != 0) {
      bytes = in_chunk * constant_size;  // both 32 bits: cannot overflow
    } else {
      for (uint64_t i = sample; i < sample + in_chunk; ++i) bytes += be32(stsz->data + 8 + 4 * i);
    }
    const uint8_t* entry = offsets->data + 4 + uint64_t{offset_width} * (chunk - 1);
    const uint64_t offset = offset_width == 8 ? be64(entry) : be32(entry);
    if (offset > file_size || bytes > file_size - offset) {
      *error = SAMPLES_PAST_THE_END;
      return std::nullopt;
    }
    if (bytes != 0 && !inside_mdat(layout, offset, offset + bytes)) {
      *error = "sample data lies outside the 'mdat' box";
      return std::nullopt;
    }
    sample += in_chunk;
  }
  if (sample != sample_count) {
    *error = "the sample tables disagree: 'stsc' places fewer samples than 'stsz' sizes";
    return std::nullopt;
  }
  return sample_count;
}

/// What the first sample description of a sound track says.
struct SoundEntry {
  std::string format;
  int channels = 0;
  int64_t sample_rate = 0;
  int bits = 0;
  uint32_t frame_length = 0;
  int descriptions = 0;
};

/// The ALAC decoder config's channels, depth and rate, which hold rates past 16 bits.
bool read_alac_config(BoxBytes children, SoundEntry* entry, std::string* error) {
  std::string ignored;
  std::optional<BoxBytes> config = child(children, "alac", "alac", &ignored);
  if (!config) {
    // QuickTime files keep it inside a "wave" box.
    std::optional<BoxBytes> wave = child(children, "alac", "wave", &ignored);
    if (wave) config = child(*wave, "wave", "alac", &ignored);
  }
  std::optional<FullBox> cookie = config ? full_box(*config) : std::nullopt;
  if (!cookie || !cookie->body.has(0, 24)) {
    *error = "the ALAC track has no decoder configuration";
    return false;
  }
  // The magic cookie: frame length, compatible version, bit depth, three tuning numbers,
  // channels, max run, max frame bytes, average bit rate, sample rate.
  const uint8_t* p = cookie->body.data;
  entry->frame_length = be32(p);
  if (p[5] != 0) entry->bits = p[5];
  if (p[9] != 0) entry->channels = p[9];
  if (be32(p + 20) != 0) entry->sample_rate = be32(p + 20);
  return true;
}

std::optional<SoundEntry> read_sound_entry(BoxBytes stbl, std::string* error) {
  std::optional<BoxBytes> stsd = table(stbl, "stsd", 4, error);
  if (!stsd) return std::nullopt;
  // The first sample description: an AudioSampleEntry box whose payload holds 6 reserved
  // bytes, data reference, version, revision, vendor, channels, sample size, compression,
  // packet size and the rate in 16.16.
  BoxLevel entries = memory_level(stsd->from(4));
  Box box;
  if (be32(stsd->data) == 0 || next_box(&entries, &box) != BoxStep::Found ||
      box.payload_size() < 28) {
    *error = "the audio track has no sample description";
    return std::nullopt;
  }
  const BoxBytes entry = payload_in(entries, box);
  SoundEntry sound;
  sound.format = box.type;
  sound.descriptions = static_cast<int>(std::min<uint32_t>(be32(stsd->data), 0xFFFF));
  sound.channels = be16(entry.data + 16);
  sound.bits = be16(entry.data + 18);
  sound.sample_rate = be32(entry.data + 24) >> 16;
  // QuickTime's versions 1 and 2 lengthen the entry; version 2 moves the numbers there.
  const uint16_t version = be16(entry.data + 8);
  size_t children_at = 28;
  if (version == 1) {
    children_at = 44;
  } else if (version == 2) {
    children_at = 64;
    if (entry.has(0, children_at)) {
      double rate = 0;
      const uint64_t bits = be64(entry.data + 32);
      std::memcpy(&rate, &bits, sizeof rate);
      sound.sample_rate = rate >= 1 && rate < 4294967296.0 ? static_cast<int64_t>(rate) : 0;
      sound.channels = static_cast<int>(std::min<uint32_t>(be32(entry.data + 40), 0xFFFF));
      sound.bits = static_cast<int>(std::min<uint32_t>(be32(entry.data + 48), 0xFFFF));
    }
  }
  if (!entry.has(0, children_at)) {
    *error = "the audio sample description is too short";
    return std::nullopt;
  }
  if (sound.format != "alac") {
    sound.bits = 0;  // only ALAC's own config gives the depth the decoder makes
  } else if (!read_alac_config(entry.from(children_at), &sound, error)) {
    return std::nullopt;
  }
  return sound;
}

/// ticks * rate / timescale, without overflow; none when the answer does not fit.
std::optional<int64_t> ticks_to_frames(uint64_t ticks, uint64_t rate, uint64_t timescale) {
  const uint64_t whole = ticks / timescale;
  const uint64_t part = ticks % timescale * rate / timescale;  // both below 2^32
  if (rate != 0 && whole > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) / rate)
    return std::nullopt;
  const uint64_t frames = whole * rate + part;
  if (frames > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return static_cast<int64_t>(frames);
}

/// Where the packets break ALAC's shape: every one `frame_length` frames, ticks times `rate`
/// over `timescale`, but a last one that may be shorter. Empty when they keep it.
std::string irregular_packets(const Durations& durations, uint64_t frame_length, uint64_t rate,
                              uint64_t timescale) {
  const uint64_t packets = durations.samples;
  uint64_t before = 0;
  for (std::size_t i = 0; i < durations.runs.size(); ++i) {
    const auto [count, ticks] = durations.runs[i];
    const bool last_run = i + 1 == durations.runs.size();
    // Frames and ticks compared across: ticks * rate = frames * timescale.
    const bool whole = uint64_t{ticks} * rate == frame_length * timescale;
    const bool short_last =
        last_run && count == 1 && ticks > 0 && uint64_t{ticks} * rate < frame_length * timescale;
    if (whole || short_last) {
      before += count;
      continue;
    }
    const uint64_t frames = uint64_t{ticks} * rate / timescale;
    // A run of whole packets that is not the last is wrong at its first; a long last one at its
    // first too, since only the very last packet may be short.
    return "packet " + grouped(static_cast<int64_t>(before + 1)) + " of " +
           grouped(static_cast<int64_t>(packets)) + " holds " +
           grouped(static_cast<int64_t>(frames)) + " frames, not " +
           grouped(static_cast<int64_t>(frame_length));
  }
  return "";
}

/// The duration most packets have, in ticks.
uint64_t common_ticks(const Durations& durations) {
  std::pair<uint64_t, uint64_t> most{0, 0};           // packets, ticks
  std::vector<std::pair<uint32_t, uint64_t>> totals;  // ticks, packets
  for (const std::pair<uint32_t, uint32_t>& run : durations.runs) {
    const uint32_t ticks = run.second;
    auto found = std::find_if(totals.begin(), totals.end(),
                              [ticks](const auto& total) { return total.first == ticks; });
    if (found == totals.end()) found = totals.insert(totals.end(), {ticks, 0});
    found->second += run.first;
    if (found->second > most.first) most = {found->second, ticks};
  }
  return most.second;
}

/// The edit list's start and the frames it presents: leading empty edits aside, one edit at
/// the normal speed. Leaves the track as it is for any other list.
void read_edits(BoxBytes trak, uint64_t movie_timescale, uint64_t media_timescale,
                Mp4Track* track) {
  BoxBytes edts, elst;
  if (find_box(trak, "edts", &edts) != BoxStep::Found ||
      find_box(edts, "elst", &elst) != BoxStep::Found)
    return;
  const std::optional<FullBox> list = full_box(elst);
  if (!list || !list->body.has(0, 4) || movie_timescale == 0) return;
  const size_t width = list->version == 1 ? 8 : 4;
  const size_t entry_bytes = 2 * width + 4;
  const uint32_t entries = be32(list->body.data);
  if (entries > (list->body.size - 4) / entry_bytes) return;
  std::optional<std::pair<uint64_t, int64_t>> edit;  // its duration in the movie's time, its start
  for (uint32_t i = 0; i < entries; ++i) {
    const uint8_t* entry = list->body.data + 4 + entry_bytes * i;
    const uint64_t duration = width == 8 ? be64(entry) : be32(entry);
    const int64_t start =
        width == 8 ? static_cast<int64_t>(be64(entry + 8)) : static_cast<int32_t>(be32(entry + 4));
    const uint32_t speed = be32(entry + 2 * width);
    if (start == -1 && !edit) continue;  // an empty edit: the track starts later
    if (edit || start < 0 || speed != 0x10000) return;
    edit = {duration, start};
  }
  if (!edit) return;
  const uint64_t rate = static_cast<uint64_t>(track->sample_rate);
  const std::optional<int64_t> start =
      ticks_to_frames(static_cast<uint64_t>(edit->second), rate, media_timescale);
  const std::optional<int64_t> presented = ticks_to_frames(edit->first, rate, movie_timescale);
  if (!start || !presented) return;
  track->edit_start = *start;
  // A duration of 0 is how some writers say "to the end".
  if (*presented > 0) track->presented_frames = *presented;
}

/// One track: its handler, and for the first sound track its facts.
bool read_track(BoxBytes trak, const Layout& layout, uint64_t file_size, uint64_t movie_timescale,
                Mp4File* mp4, std::string* error) {
  std::optional<BoxBytes> mdia = child(trak, "trak", "mdia", error);
  if (!mdia) return false;
  std::optional<BoxBytes> hdlr = child(*mdia, "mdia", "hdlr", error);
  std::optional<BoxBytes> mdhd = hdlr ? child(*mdia, "mdia", "mdhd", error) : std::nullopt;
  std::optional<BoxBytes> minf = mdhd ? child(*mdia, "mdia", "minf", error) : std::nullopt;
  std::optional<BoxBytes> stbl = minf ? child(*minf, "minf", "stbl", error) : std::nullopt;
  if (!stbl) return false;
  // hdlr: a predefined word, then the handler type.
  const std::optional<FullBox> handler = full_box(*hdlr);
  if (!handler || !handler->body.has(0, 8)) {
    *error = "the 'hdlr' box is too short";
    return false;
  }
  // mdhd: creation and modification times of 32 bits, or 64 in version 1, then the timescale.
  const std::optional<FullBox> media_header = full_box(*mdhd);
  const size_t timescale_at = media_header && media_header->version == 1 ? 16 : 8;
  if (!media_header || !media_header->body.has(timescale_at, 4) ||
      be32(media_header->body.data + timescale_at) == 0) {
    *error = "the 'mdhd' box gives no timescale";
    return false;
  }
  const uint64_t timescale = be32(media_header->body.data + timescale_at);

  // Every track's samples must be in the file, the cover's as much as the audio's.
  std::optional<uint64_t> sizes = check_sample_ranges(*stbl, layout, file_size, error);
  if (!sizes) return false;
  std::optional<Durations> durations = read_stts(*stbl, error);
  if (!durations) return false;
  if (durations->samples != *sizes) {
    *error = "the sample tables disagree: 'stts' and 'stsz' count different samples";
    return false;
  }

  if (printable_fourcc(handler->body.data + 4) != "soun") return true;
  if (mp4->audio_tracks++ > 0) return true;
  std::optional<SoundEntry> sound = read_sound_entry(*stbl, error);
  if (!sound) return false;
  Mp4Track& track = mp4->audio;
  track.codec = sound->format;
  track.channels = sound->channels;
  track.bits = sound->bits;
  track.frame_length = sound->frame_length;
  track.descriptions = sound->descriptions;
  // A sample entry cannot hold a rate above 65535 Hz; audio tracks are timed in their own
  // rate, so the timescale stands in for it then.
  track.sample_rate = sound->sample_rate != 0 ? sound->sample_rate : timescale;
  track.packets = durations->samples;
  // ALAC and PCM tracks are timed in samples at the sample rate, but another writer may
  // pick another timescale: the length is then turned into frames at the sample rate.
  const uint64_t rate = static_cast<uint64_t>(track.sample_rate);
  std::optional<int64_t> frames = ticks_to_frames(durations->ticks, rate, timescale);
  const std::optional<int64_t> common = ticks_to_frames(common_ticks(*durations), rate, timescale);
  if (!frames || !common) {
    *error = "the audio track's length is out of range";
    return false;
  }
  track.sample_frames = *frames;
  track.common_duration = *common;
  if (track.codec == "alac" && track.frame_length != 0)
    track.irregular_packets = irregular_packets(*durations, track.frame_length, rate, timescale);
  read_edits(trak, movie_timescale, timescale, &track);
  return true;
}

/// The movie's timescale, from "mvhd": that of its edit lists' durations; 0 when it gives none.
uint64_t movie_timescale(BoxBytes moov) {
  BoxBytes mvhd;
  if (find_box(moov, "mvhd", &mvhd) != BoxStep::Found) return 0;
  const std::optional<FullBox> header = full_box(mvhd);
  const size_t at = header && header->version == 1 ? 16 : 8;
  return header && header->body.has(at, 4) ? be32(header->body.data + at) : 0;
}

/// The text of a "mean" or "name" atom, after its version and flags.
std::string freeform_text(BoxBytes atom) {
  const std::optional<FullBox> full = full_box(atom);
  return full ? std::string(reinterpret_cast<const char*>(full->body.data), full->body.size) : "";
}

/// The UTF-16 text of an atom's first data atom (data type 2), which TagLib passes over.
void read_utf16_text(const uint8_t* name, BoxBytes item, Mp4File* mp4) {
  constexpr uint32_t UTF16_TYPE = 2;
  BoxBytes data;
  if (find_box(item, "data", &data) != BoxStep::Found || !data.has(0, 8) ||
      (be32(data.data) & 0xFFFFFF) != UTF16_TYPE)
    return;
  const BoxBytes payload = data.from(8);
  const std::optional<std::string> text =
      decode_utf16be(std::string_view(reinterpret_cast<const char*>(payload.data), payload.size));
  if (!text) return;
  // An atom's name is four bytes of Latin-1: "©nam" begins with 0xA9.
  std::string utf8;
  for (int i = 0; i < 4; ++i) {
    if (name[i] < 0x80) {
      utf8 += static_cast<char>(name[i]);
    } else {
      utf8 += static_cast<char>(0xC0 | name[i] >> 6);
      utf8 += static_cast<char>(0x80 | (name[i] & 0x3F));
    }
  }
  mp4->utf16_texts.push_back({utf8, *text});
}

/// The freeform atoms of moov/udta/meta/ilst, each with its first data atom's payload (after its
/// type and locale), and its UTF-16 texts; a tag tree that does not read leaves them out, as a
/// tagger would.
void read_freeform(BoxBytes moov, Mp4File* mp4) {
  BoxBytes udta, meta, ilst;
  if (find_box(moov, "udta", &udta) != BoxStep::Found ||
      find_box(udta, "meta", &meta) != BoxStep::Found)
    return;
  // ISO's meta is a full box; QuickTime's is not, and begins with its first child's size.
  if (meta.has(0, 8) && be32(meta.data) == 0) meta = meta.from(4);
  if (find_box(meta, "ilst", &ilst) != BoxStep::Found) return;
  BoxLevel items = memory_level(ilst);
  Box box;
  while (next_box(&items, &box) == BoxStep::Found) {
    if (box.type != "----") {
      read_utf16_text(ilst.data + box.offset + 4, payload_in(items, box), mp4);
      continue;
    }
    const BoxBytes item = payload_in(items, box);
    BoxBytes mean, name, data;
    if (find_box(item, "mean", &mean) != BoxStep::Found ||
        find_box(item, "name", &name) != BoxStep::Found ||
        find_box(item, "data", &data) != BoxStep::Found || !data.has(0, 8))
      continue;
    const BoxBytes payload = data.from(8);
    mp4->freeform.push_back(
        {freeform_text(mean), freeform_text(name),
         std::string(reinterpret_cast<const char*>(payload.data), payload.size)});
  }
}

bool read_mp4(const OutputFile& file, Mp4File* mp4, std::string* error) {
  std::optional<Layout> layout = walk_top_level(file, error);
  if (!layout) return false;
  if (layout->moov_size > MAX_MOOV_BYTES) {
    *error = "the moov atom is too large to be ours";
    return false;
  }
  std::vector<uint8_t> moov(static_cast<size_t>(layout->moov_size));
  if (!read_output_bytes(file, layout->moov_offset, moov.size(), moov.data())) {
    *error = "the moov atom could not be read";
    return false;
  }
  const BoxBytes moov_bytes{moov.data(), moov.size()};
  const uint64_t timescale = movie_timescale(moov_bytes);
  BoxLevel tracks = memory_level(moov_bytes);
  Box box;
  BoxStep step;
  while ((step = next_box(&tracks, &box)) == BoxStep::Found) {
    if (box.type == "trak" &&
        !read_track(payload_in(tracks, box), *layout, file.size, timescale, mp4, error))
      return false;
  }
  if (step != BoxStep::End) {
    *error = broken_inside("moov", step);
    return false;
  }
  read_freeform(moov_bytes, mp4);
  return true;
}

}  // namespace

bool read_mp4_file(const OutputFile& file, Mp4File* mp4, std::string* error) {
  Mp4File read;
  if (!read_mp4(file, &read, error)) return false;
  *mp4 = std::move(read);
  return true;
}

const Mp4Freeform* find_freeform(const Mp4File& mp4, const std::string& mean,
                                 const std::string& name) {
  for (const Mp4Freeform& atom : mp4.freeform)
    if (atom.mean == mean && atom.name == name) return &atom;
  return nullptr;
}

bool read_mp4_facts(const OutputFile& file, OutputFacts* facts, std::string* error) {
  Mp4File mp4;
  if (!read_mp4_file(file, &mp4, error)) return false;
  OutputFacts read;
  read.audio_streams = mp4.audio_tracks;
  if (mp4.audio_tracks > 0) {
    const Mp4Track& track = mp4.audio;
    read.codec = track.codec;
    read.channels = track.channels;
    read.sample_rate = track.sample_rate;
    read.bits = track.bits;
    read.sample_frames = track.sample_frames;
    read.irregular_packets = track.irregular_packets;
  }
  *facts = read;
  return true;
}

}  // namespace tessalind
