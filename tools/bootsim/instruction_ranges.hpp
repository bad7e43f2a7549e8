// The ranges --count-instructions sorts the boot stage's instructions into,
// and which routine (by its symbol name in the .boot.elf) belongs to which.
// bench/run-bench reads the ranges by these names. A routine the table does
// not name counts as "other"; the bootsim tests hold every routine of the
// built boot stage to having a row, so a rename or a new routine shows there
// rather than as a quiet move of the bench figures.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace bootsim {

namespace instruction_range {
inline constexpr std::string_view startup = "startup";
inline constexpr std::string_view console = "console";
inline constexpr std::string_view header = "header";
inline constexpr std::string_view decoding = "decoding";
// boot_main's blocks that hold a CACHE instruction, whichever routine they are in.
inline constexpr std::string_view kernel_area_maintenance = "kernel_area_maintenance";
inline constexpr std::string_view other = "other";
}  // namespace instruction_range

// The table's range for a routine, or nullopt when it has no row.
std::optional<std::string_view> listed_range_of_routine(std::string_view routine);

// Every routine the table names, for the test that each is still a routine.
std::vector<std::string_view> listed_routines();

}  // namespace bootsim
