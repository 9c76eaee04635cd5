# Writes OUTPUT from the names in INPUT (window_symbols.txt): the table of
# names and, for each, a function that jumps through its slot (x86-64).
file(STRINGS ${INPUT} names REGEX "^[A-Za-z_][A-Za-z0-9_]*$")
list(LENGTH names count)
set(table "")
set(stubs "")
set(index 0)
foreach(name ${names})
  string(APPEND table "    \"${name}\",\n")
  math(EXPR offset "${index} * 8")
  string(APPEND stubs
    "    .globl ${name}\n"
    "    .type ${name}, @function\n"
    "    .p2align 4\n"
    "${name}:\n"
    "    jmp *vellorin_window_slots+${offset}(%rip)\n"
    "    .size ${name}, .-${name}\n")
  math(EXPR index "${index} + 1")
endforeach()
set(content "// Generated from window_symbols.txt; do not edit.
void* vellorin_window_slots[${count}];
namespace {
constexpr const char* kWindowSymbols[] = {
${table}};
}  // namespace
asm(R\"(
    .pushsection .text
${stubs}    .popsection
)\");
")
# Rewritten only when it changes, so that an unchanged list rebuilds nothing.
file(WRITE ${OUTPUT}.new "${content}")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
