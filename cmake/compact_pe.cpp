// Build tool: makes a linked Windows program 512 bytes smaller without
// changing what it does.
//
// The linker places the PE header behind a 64-byte program for DOS, at file
// offset 128. With the stub's five section headers that puts the end of the
// headers just past 512 bytes, so the linker pads them to 1024. Moving the PE
// header over the DOS program (to offset 64, the smallest place it can have)
// lets the headers end at or before 512: the section contents then move 512
// bytes forward in the file, their headers say so, and the image checksum is
// computed again. Addresses in memory, and so the code, stay as they are.
//
//   compact_pe FILE    rewrites FILE in place; a file that would not gain
//                      (its headers already fit, or they would still not fit)
//                      is left as it was. Exit code 1 on a file that is not a
//                      PE image of the expected shape.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

uint32_t get16(const std::vector<uint8_t>& b, size_t at) { return b[at] | b[at + 1] << 8; }
uint32_t get32(const std::vector<uint8_t>& b, size_t at) { return get16(b, at) | get16(b, at + 2) << 16; }
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// The image checksum as the system computes it: a 16-bit folded sum of the
// file's 16-bit words, the checksum field counted as zero, plus the length.
uint32_t pe_checksum(const std::vector<uint8_t>& b, size_t checksum_at) {
    uint64_t sum = 0;
    for (size_t i = 0; i < b.size(); i += 2) {
        if (i == checksum_at || i == checksum_at + 2) continue;
        uint32_t word = b[i] | (i + 1 < b.size() ? b[i + 1] << 8 : 0);
        sum += word;
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return uint32_t(sum + b.size());
}

int fail(const char* path, const char* why) {
    std::fprintf(stderr, "compact_pe: %s: %s\n", path, why);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return fail("usage", "compact_pe FILE");
    const char* path = argv[1];
    std::vector<uint8_t> file;
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) return fail(path, "cannot be read");
        file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const size_t kDosHeader = 64;
    if (file.size() < 1024 || file[0] != 'M' || file[1] != 'Z') return fail(path, "not a program file");
    const size_t pe = get32(file, 0x3C);
    if (pe < kDosHeader || pe + 24 > file.size() || std::memcmp(&file[pe], "PE\0\0", 4) != 0)
        return fail(path, "no PE header");
    const size_t sections = get16(file, pe + 6);
    const size_t optional_size = get16(file, pe + 20);
    const size_t optional = pe + 24;
    const size_t table = optional + optional_size;
    const size_t headers_length = table + sections * 40 - pe;  // PE header and section table
    if (table + sections * 40 > file.size()) return fail(path, "section table outside the file");
    // Field offsets in the optional header (the same for both image kinds).
    const size_t file_alignment_at = optional + 36, size_of_headers_at = optional + 60, checksum_at = optional + 64;
    const uint32_t alignment = get32(file, file_alignment_at);
    const uint32_t size_of_headers = get32(file, size_of_headers_at);
    const size_t compact_end = kDosHeader + headers_length;
    const uint32_t compact_size = uint32_t((compact_end + alignment - 1) / alignment * alignment);
    if (pe == kDosHeader || compact_size >= size_of_headers) return 0;  // nothing to gain
    const uint32_t saved = size_of_headers - compact_size;
    for (size_t i = pe + headers_length; i < size_of_headers; ++i)
        if (file[i]) return fail(path, "the header padding is not empty");

    std::vector<uint8_t> out(file.begin(), file.begin() + kDosHeader);
    out.insert(out.end(), file.begin() + pe, file.begin() + pe + headers_length);
    out.resize(compact_size, 0);
    out.insert(out.end(), file.begin() + size_of_headers, file.end());
    put32(out, 0x3C, uint32_t(kDosHeader));
    const size_t shift = pe - kDosHeader;
    put32(out, size_of_headers_at - shift, compact_size);
    for (size_t s = 0; s < sections; ++s) {
        const size_t raw_at = table - shift + s * 40 + 20;
        const uint32_t raw = get32(out, raw_at);
        if (raw == 0) continue;  // no contents in the file (zero-filled data)
        if (raw < size_of_headers) return fail(path, "a section lies inside the headers");
        put32(out, raw_at, raw - saved);
    }
    if (get32(file, pe + 12) != 0) return fail(path, "the file has a symbol table");
    put32(out, checksum_at - shift, 0);
    put32(out, checksum_at - shift, pe_checksum(out, checksum_at - shift));

    std::ofstream o(path, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
    return o ? 0 : fail(path, "cannot be written");
}
