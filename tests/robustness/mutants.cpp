/*
 * Turns one installer description into a seed installer and then into many damaged copies for the
 * robustness campaigns. make_seed loads the description, lays out the uncompressed data block,
 * compresses it and builds the image around the stub, recording where the stream and its fields
 * sit. Every other function reads that Seed, so make_seed must run first. Structural mutants
 * overwrite one little-endian dword of the uncompressed block and are rebuilt by mutant_image.
 * Stream mutants change one byte of the compressed stream inside the finished image. Each label is
 * written so that mutant_from_label can turn it back into the same mutant for a rerun.
 */
#include "tests/robustness/mutants.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "builder/compressor.h"
#include "builder/description.h"
#include "builder/opcodes.h"
#include "datablock/records.h"

namespace robustness {

namespace {

// The InstallHeader's dwords in order; dword 16 holds four byte-sized fields.
const char* const header_fields[38] = {
    "language_count", "language_table", "page_text_table", "entry_count",
    "background_top_colour", "background_bottom_colour", "background_text_colour", "list_background_colour",
    "list_text_colour", "unused_dword9", "on_init", "on_success",
    "on_failure", "on_cancel", "on_next_page", "on_page_shown",
    "flag_bytes", "install_dir_reg_root", "install_dir_reg_key", "install_dir_reg_value",
    "install_type_names[0]", "install_type_names[1]", "install_type_names[2]", "install_type_names[3]",
    "install_type_names[4]", "install_type_names[5]", "install_type_names[6]", "install_type_names[7]",
    "license_background_colour", "default_install_dir", "uninstaller_patch", "uninstaller_patch_length",
    "install_type_mode", "section_count", "on_prev_page", "on_verify_dir",
    "on_mouse_over_section", "on_selection_change",
};
// Names of a section record's and a script entry's dwords in order; named_fields places field f at
// 4 * f within its record.
const char* const section_fields[6] = {"name", "flags", "code", "entry_count", "size_kb", "expanded"};
const char* const entry_fields[6] = {"opcode", "p0", "p1", "p2", "p3", "p4"};

quillmar::Bytes compress(const quillmar::Bytes& data) { return quillmar::compress_stream(data.data(), data.size()); }

// Writes value little-endian over four existing bytes without a bounds check, so at + 4 must lie
// within bytes.
void put_le32(Bytes& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = (uint8_t)(value >> (8 * i));
}

// Every field of the structural campaigns by name, with its stream offset.
std::vector<std::pair<std::string, size_t>> named_fields(const Seed& seed, Campaign campaign) {
    std::vector<std::pair<std::string, size_t>> fields;
    const size_t header_at = 4;  // the header block follows its length field
    // Header fields sit one dword apart from offset 4. Section records follow the header, and
    // script entries follow all section records. So entry e's field f lies at 4 +
    // sizeof(InstallHeader) + section_count * sizeof(SectionRecord) + e * sizeof(ScriptEntry) + 4
    // * f.
    if (campaign == Campaign::header) {
        for (int i = 0; i < 38; ++i) fields.push_back({std::string("header.") + header_fields[i], header_at + 4 * i});
    } else if (campaign == Campaign::section) {
        for (int s = 0; s < seed.section_count; ++s)
            for (int f = 0; f < 6; ++f)
                fields.push_back({"section[" + std::to_string(s) + "]." + section_fields[f],
                                  header_at + sizeof(InstallHeader) + s * sizeof(SectionRecord) + 4 * f});
    } else if (campaign == Campaign::entry) {
        const size_t entries_at = header_at + sizeof(InstallHeader) + seed.section_count * sizeof(SectionRecord);
        for (int e = 0; e < seed.entry_count; ++e)
            for (int f = 0; f < 6; ++f)
                fields.push_back({"entry[" + std::to_string(e) + "]." + entry_fields[f],
                                  entries_at + e * sizeof(ScriptEntry) + 4 * f});
    } else if (campaign == Campaign::length) {
        // The length campaign uses the length-field offsets make_seed found. Any other campaign,
        // such as stream, gets an empty list.
        for (size_t b = 0; b < seed.block_length_fields.size(); ++b)
            fields.push_back({"length[" + std::to_string(b) + "]", seed.block_length_fields[b]});
    }
    return fields;
}

// Shows the value as signed, so labels read -1 rather than 4294967295. mutant_from_label parses it
// back with strtoll, and the cast restores the same bits.
std::string value_text(uint32_t value) { return std::to_string((int32_t)value); }

}  // namespace

// Gives "?" only for a value outside the listed campaigns.
const char* campaign_name(Campaign campaign) {
    switch (campaign) {
    case Campaign::header: return "header";
    case Campaign::section: return "section";
    case Campaign::entry: return "entry";
    case Campaign::length: return "length";
    case Campaign::stream: return "stream";
    case Campaign::wizard: return "wizard";
    }
    return "?";
}

bool make_seed(const std::string& toml, const std::string& stub_path, Seed& seed, std::string& error) {
    std::ifstream in(toml, std::ios::binary);
    if (!in) {
        error = "cannot read " + toml;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    const std::string base_dir = toml.substr(0, toml.find_last_of('/'));
    quillmar::DataBlockModel model;
    std::vector<quillmar::Diagnostic> errors;
    if (!quillmar::load_description(text.str(), toml, base_dir, model, errors)) {
        // Only the first diagnostic is reported.
        error = errors.empty() ? "the seed description does not load" : errors.front().text();
        return false;
    }
    if (!quillmar::read_file(stub_path, seed.stub, error)) return false;
    if (!quillmar::lay_out_data_block(model, seed.stub, compress, seed.block, error)) return false;
    seed.image_flags = model.image_flags;
    seed.entry_count = (int32_t)model.entries.size();
    seed.section_count = (int32_t)model.sections.size();
    // The stream offset where the pool starts, right after the header, section and entry records.
    // The 4-byte length field is counted in both terms, so pool_size is what remains of the header
    // block once the records are taken out.
    const size_t pool_at = 4 + sizeof(InstallHeader) + model.sections.size() * sizeof(SectionRecord) +
                           model.entries.size() * sizeof(ScriptEntry);
    seed.pool_size = (int32_t)(4 + seed.block.header_length - pool_at);
    // Walks the stream as a chain of blocks, each a 4-byte length followed by that many bytes,
    // recording where each length field sits. A first block of length 100 puts the next field at
    // 104.
    for (size_t at = 0; at + 4 <= seed.block.stream.size();) {
        seed.block_length_fields.push_back(at);
        at += 4 + read_le32(&seed.block.stream[at]);
    }
    // The compressed stream is kept so that stream mutants patch the finished image without
    // recompressing.
    seed.compressed = compress(seed.block.stream);
    quillmar::ImageOptions options;
    options.flags = seed.image_flags;
    options.header_length = seed.block.header_length;
    if (!quillmar::build_installer_image(seed.stub, seed.compressed, options, seed.image, error)) return false;
    // stream_start and stream_end bound the compressed stream inside the image; stream mutant
    // offsets count from stream_start.
    seed.stream_start = quillmar::first_header_offset(seed.stub.size()) + sizeof(FirstHeader);
    seed.stream_end = seed.stream_start + seed.compressed.size();
    return true;
}

std::vector<uint32_t> hostile_values(const Seed& seed) {
    // Edge values for signed and unsigned reads, plus counts taken from the seed and one past
    // them. A field that indexes entries or the pool is thus tried both at its end and just past
    // it.
    const uint32_t candidates[] = {
        0xFFFFFFFFu, 0xFFFFFFFEu, 0, 1, 0x7FFFFFFFu, 0x80000000u, 0x40000000u,
        (uint32_t)seed.entry_count, (uint32_t)seed.entry_count + 1, (uint32_t)seed.pool_size,
        (uint32_t)seed.pool_size + 1, 1023, 1024, 65535,
    };
    std::vector<uint32_t> values;
    // Drops repeats and keeps first-seen order. A seed with one entry yields 1 only once, so no
    // two mutants of a field carry the same value.
    for (uint32_t v : candidates)
        if (std::find(values.begin(), values.end(), v) == values.end()) values.push_back(v);
    return values;
}

std::vector<Mutant> structural_mutants(const Seed& seed, bool all_entry_values) {
    const std::vector<uint32_t> values = hostile_values(seed);
    std::vector<Mutant> mutants;
    // Counts every field across all campaigns; only entry sampling uses it.
    size_t rotation = 0;
    for (Campaign campaign : {Campaign::header, Campaign::section, Campaign::entry, Campaign::length}) {
        for (const auto& [name, offset] : named_fields(seed, campaign)) {
            const uint32_t own = read_le32(&seed.block.stream[offset]);
            const bool sampled = campaign == Campaign::entry && !all_entry_values;
            ++rotation;
            for (size_t v = 0; v < values.size(); ++v) {
                // A value equal to the field's own would leave the seed unchanged, so it is
                // skipped.
                if (values[v] == own) continue;
                // Sampled entry fields keep one value in four, and the rotation shifts which ones
                // from field to field. Rotation 1 keeps indices 3, 7 and 11; rotation 2 keeps 2, 6
                // and 10. Neighbouring fields together still try each value.
                if (sampled && (v + rotation) % 4 != 0) continue;
                Mutant m;
                m.campaign = campaign;
                m.offset = offset;
                m.value = values[v];
                m.label = name + " = " + value_text(values[v]);
                mutants.push_back(m);
            }
        }
    }
    return mutants;
}

std::vector<Mutant> stream_mutants(const Seed& seed, size_t count) {
    static const struct {
        uint8_t value;
        bool xor_byte;
    } changes[] = {{0x01, true}, {0x80, true}, {0x00, false}, {0xFF, false}, {0x10, true}};
    const size_t length = seed.stream_end - seed.stream_start;
    std::vector<Mutant> mutants;
    // A quarter of the positions in the first 512 bytes (the block header,
    // the code tables and the start of the header block), the rest spread
    // evenly over the whole stream.
    const size_t dense = std::min(count / 4, std::min<size_t>(length, 512));
    // With count 100 over a 10000-byte stream, dense is 25. Positions 0, 20, 40 up to 491 cover
    // the first 512 bytes. The other 75 start again at 0 and step by 133 over the whole stream,
    // clamped to the last byte.
    for (size_t i = 0; i < count; ++i) {
        size_t at = i < dense ? i * std::min<size_t>(length, 512) / std::max<size_t>(dense, 1)
                              : (i - dense) * length / std::max<size_t>(count - dense, 1);
        Mutant m;
        m.campaign = Campaign::stream;
        m.offset = std::min(at, length - 1);
        // Changes cycle with the position index, so neighbouring positions get different kinds,
        // either XORing bits or setting the whole byte.
        const auto& change = changes[i % (sizeof(changes) / sizeof(changes[0]))];
        m.value = change.value;
        m.xor_byte = change.xor_byte;
        char text[64];
        // This format is what mutant_from_label's sscanf reads back.
        snprintf(text, sizeof(text), "stream[%zu] %s 0x%02x", m.offset, m.xor_byte ? "^=" : "=", m.value);
        m.label = text;
        mutants.push_back(m);
    }
    return mutants;
}

bool changes_a_jump(const Seed& seed, const Mutant& mutant) {
    if (mutant.campaign == Campaign::stream) return false;
    const size_t entries_at = 4 + sizeof(InstallHeader) + seed.section_count * sizeof(SectionRecord);
    const size_t entries_end = entries_at + seed.entry_count * sizeof(ScriptEntry);
    if (mutant.offset < entries_at || mutant.offset >= entries_end) return false;
    // Rounds the offset down to the start of its entry and reads the seed's unmutated opcode. For
    // example, entries_at + sizeof(ScriptEntry) + 8 is entry 1's field 2, which checks params[1].
    const size_t entry_at = mutant.offset - (mutant.offset - entries_at) % sizeof(ScriptEntry);
    const int field = (int)(mutant.offset - entry_at) / 4;
    if (field == 0) return false;  // the opcode
    const quillmar::OpcodeInfo* info = quillmar::find_opcode((int32_t)read_le32(&seed.block.stream[entry_at]));
    // True only when the field is a parameter the opcode table marks as a target; an unknown
    // opcode gives false.
    return info && info->params[field - 1].kind == quillmar::ParamKind::target;
}

Bytes mutant_image(const Seed& seed, const Mutant& mutant) {
    if (mutant.campaign == Campaign::stream) {
        // Stream mutants patch a copy of the seed image in place; every other byte of the image
        // stays as built.
        Bytes image = seed.image;
        uint8_t& byte = image[seed.stream_start + mutant.offset];
        byte = mutant.xor_byte ? (uint8_t)(byte ^ mutant.value) : (uint8_t)mutant.value;
        return image;
    }
    // Structural mutants edit the uncompressed stream, then recompress and rebuild with the seed's
    // flags and header length. The image around the damaged field stays as the builder lays it
    // out, and an empty result means the build refused it.
    Bytes stream = seed.block.stream;
    put_le32(stream, mutant.offset, mutant.value);
    quillmar::ImageOptions options;
    options.flags = seed.image_flags;
    options.header_length = seed.block.header_length;
    Bytes image;
    std::string error;
    if (!quillmar::build_installer_image(seed.stub, compress(stream), options, image, error)) return {};
    return image;
}

bool mutant_from_label(const Seed& seed, const std::string& label, Mutant& mutant) {
    if (label == "seed") {
        // The seed itself: its first header field set to its own value.
        mutant = Mutant();
        mutant.offset = 4;
        mutant.value = read_le32(&seed.block.stream[4]);
        mutant.label = label;
        return true;
    }
    unsigned long long at = 0;
    char op[4] = {0};
    unsigned value = 0;
    // %3s keeps the operator within op's four bytes; any operator other than "^=" means the byte
    // is set.
    if (std::sscanf(label.c_str(), "stream[%llu] %3s 0x%x", &at, op, &value) == 3) {
        // Offsets at or past the end of the seed's compressed stream are refused.
        if (at >= seed.stream_end - seed.stream_start) return false;
        mutant = Mutant();
        mutant.campaign = Campaign::stream;
        mutant.offset = at;
        // Only the low byte is kept.
        mutant.value = value & 0xFF;
        mutant.xor_byte = std::strcmp(op, "^=") == 0;
        mutant.label = label;
        return true;
    }
    const size_t eq = label.find(" = ");
    if (eq == std::string::npos) return false;
    const std::string name = label.substr(0, eq);
    // Field names depend on the seed's section and entry counts, so a label made for another seed
    // may not resolve.
    for (Campaign campaign : {Campaign::header, Campaign::section, Campaign::entry, Campaign::length}) {
        for (const auto& [field, offset] : named_fields(seed, campaign)) {
            if (field != name) continue;
            mutant = Mutant();
            mutant.campaign = campaign;
            mutant.offset = offset;
            // Base 0 reads the decimal values structural_mutants writes and hex as well; negatives
            // wrap to the same 32-bit value.
            mutant.value = (uint32_t)std::strtoll(label.c_str() + eq + 3, nullptr, 0);
            mutant.label = label;
            return true;
        }
    }
    return false;
}

}  // namespace robustness
