// Script entries as text, for the tests of the assembler and of the
// description loader: the instruction's name, then each parameter by its kind
// (strings as the pool holds them, variables as $n, targets as @n).
#pragma once

#include <string>

#include "builder/model.h"
#include "builder/opcodes.h"
#include "datablock/opcodes.h"

namespace quillmar {
namespace test_text {

// The pool's text at `offset`, up to its terminator.
inline std::string pool_text(const DataBlockModel& m, int32_t offset) {
    const std::vector<uint8_t>& bytes = m.pool.bytes();
    std::string s;
    for (size_t i = (size_t)offset; i < bytes.size() && bytes[i] != 0; ++i) s += (char)bytes[i];
    return s;
}

inline std::string entry_text(const DataBlockModel& m, const ScriptEntry& e) {
    const OpcodeInfo* op = find_opcode(e.opcode);
    if (!op) return "opcode " + std::to_string(e.opcode);
    std::string s = op->name;
    const int32_t* p = &e.p0;
    for (int i = 0; i < 5; ++i) {
        ParamKind kind = op->params[i].kind;
        if (kind == ParamKind::unused) continue;
        if (kind == ParamKind::stack_value) kind = p[1] == STACK_PUSH ? ParamKind::string : ParamKind::slot;
        if (kind == ParamKind::registry_data) kind = p[4] == REG_KIND_BINARY ? ParamKind::block : ParamKind::string;
        s += i ? ", " : " ";
        if (kind == ParamKind::string || kind == ParamKind::number)
            s += p[i] < 0 ? "none" : "\"" + pool_text(m, p[i]) + "\"";
        else if (kind == ParamKind::slot || kind == ParamKind::slot_or_none)
            s += p[i] < 0 ? "none" : "$" + std::to_string(p[i]);
        else if (kind == ParamKind::target)
            s += "@" + std::to_string(p[i]);
        else
            s += std::to_string(p[i]);
    }
    return s;
}

}  // namespace test_text
}  // namespace quillmar
