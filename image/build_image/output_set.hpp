// The boot image file and its three sidecars as one set. Everything is built
// in a work folder beside the image; commit() puts the four files in place
// under a lock on the output's folder, and puts the old set back if any step
// fails, so the folder holds the whole old set or the whole new one.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace output_set {

// The set's members, in the order they are put in place: the image last.
struct member {
    const char* suffix;     // after the output's name: "", ".boot.elf", ...
    const char* work_name;  // the file in the work folder
};
// The work files' names, which the build's steps write.
inline constexpr const char* first_link_elf = "boot.elf";
inline constexpr const char* link_map_file = "boot.map";
inline constexpr const char* listing_file = "boot.lst";
inline constexpr const char* image_elf = "image.elf";
inline constexpr std::array<member, 4> members{{
    {".boot.elf", first_link_elf},
    {".map", link_map_file},
    {".lst", listing_file},
    {"", image_elf},
}};

class set {
public:
    // Checks that the output and its sidecars can be files of ours: none is
    // a directory or another non-regular file, none is one of `inputs`, the
    // folder exists. Returns why not, or nullopt.
    static std::optional<std::string> check_paths(const std::string& output, const std::vector<std::string>& inputs);

    // Makes the work folder beside `output`; nullopt on success.
    std::optional<std::string> begin(const std::string& output);
    const std::string& work() const { return work_; }
    std::string work_file(const char* name) const { return work_ + "/" + name; }

    // Puts the four work files in place (see above). Waiting for the folder's
    // lock can be cut short by a stop signal: then *stopped_by is set and the
    // old set stays.
    std::optional<std::string> commit(int* stopped_by);

    // True when a failed commit could not put the old set back: the work
    // folder then keeps the old files, and clean_up leaves it.
    bool kept_work() const { return keep_work_; }

    // Removes the work folder and everything in it.
    void clean_up();
    ~set() { clean_up(); }

private:
    std::string output_, folder_, work_;
    bool keep_work_ = false;  // it holds old files a failed roll-back could not put back
};

}  // namespace output_set
