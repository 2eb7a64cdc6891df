// The robustness suite's inputs: the seed's decompressed data block, the
// 4-byte fields that the structural campaigns set to hostile values, and the
// installer image of each mutant.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builder/datablock_writer.h"

namespace robustness {

using quillmar::Bytes;

enum class Campaign { header, section, entry, length, stream, wizard };
const char* campaign_name(Campaign campaign);

// One installer to run: a 4-byte field of the decompressed stream set to a
// value (header, section, entry, length, and wizard runs of such mutants), or
// one byte of the compressed stream changed (stream).
struct Mutant {
    Campaign campaign = Campaign::header;
    std::string label;          // such as "entry[12].p2 = -1" or "stream[4096] ^= 0x80"
    size_t offset = 0;          // in the decompressed stream, or in the compressed one
    uint32_t value = 0;         // the field's new value, or the byte change
    bool xor_byte = false;      // stream: XOR the byte with value, else set it
    int next_presses = 0;       // wizard: Next presses before Cancel
};

// The seed, built once: its decompressed stream and what the mutants need
// to know about its layout.
struct Seed {
    Bytes stub;
    quillmar::DataBlock block;  // the decompressed stream and the header's length
    uint32_t image_flags = 0;
    int32_t entry_count = 0;
    int32_t section_count = 0;
    int32_t pool_size = 0;
    // Offsets (in the stream) of the length field of every block.
    std::vector<size_t> block_length_fields;
    Bytes compressed;           // the seed's own compressed stream
    Bytes image;                // the seed's own installer
    size_t stream_start = 0;    // the compressed stream's place in `image`
    size_t stream_end = 0;
};

// Builds the seed from the description at `toml` with `stub`; false with a
// message on failure.
bool make_seed(const std::string& toml, const std::string& stub_path, Seed& seed, std::string& error);

// The hostile values for a field of this seed, without duplicates.
std::vector<uint32_t> hostile_values(const Seed& seed);

// Every structural mutant (header, section, entry, length): every field with
// every hostile value that differs from its own. Entry fields take every
// value when `all_entry_values`, else a rotating quarter of them.
std::vector<Mutant> structural_mutants(const Seed& seed, bool all_entry_values);

// Stream corruption at `count` positions spread evenly over the compressed
// stream (the first bytes, where the header block's data lies, densely).
std::vector<Mutant> stream_mutants(const Seed& seed, size_t count);

// True when the mutant changes a jump parameter of an entry: a new jump
// value can make the script loop for ever as written, which the stub must
// then run (a script may loop), so a time-out of such a run is the
// script's, not a hang of the stub.
bool changes_a_jump(const Seed& seed, const Mutant& mutant);

// The installer image of a mutant.
Bytes mutant_image(const Seed& seed, const Mutant& mutant);

// A mutant named by its label ("entry[12].p2 = -1", "stream[100] ^= 0x80",
// or "seed" for the seed itself), as kept in the regression list; false when
// the label names nothing.
bool mutant_from_label(const Seed& seed, const std::string& label, Mutant& mutant);

}  // namespace robustness
