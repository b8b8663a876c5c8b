// The disk: named files in memory, directories, and the DOS handle services over them.
#include <cstring>

#include "platform/dos_errors.hpp"
#include "platform/platform.hpp"
#include "platform/sim/machine.hpp"
#include "platform/sim/sim.hpp"

using namespace simulated;

namespace {

// The range is checked before the table is indexed, so any number a caller passes gives either an
// open entry or null.
Handle* find_handle(uint16_t handle) {
    if (handle < FIRST_HANDLE || handle >= HANDLE_LIMIT || !machine.handles[handle].open) {
        return nullptr;
    }
    return &machine.handles[handle];
}

// The start of every call on a handle: counts it, lets an armed fault strike, then finds the
// handle. Returns null with the DOS error code in *failure when the call fails here.
Handle* begin_handle_call(SimOp op, uint16_t handle, uint16_t* failure) {
    // The fault comes before the lookup: it is reported even for a bad handle, and a hook that
    // closes or opens handles has done so before this one is looked up.
    if (fault_strikes(op, failure)) {
        return nullptr;
    }
    Handle* open = find_handle(handle);
    if (open == nullptr) {
        *failure = DOS_INVALID_HANDLE;
    }
    return open;
}

// Sets carry and passes the code through, so a service can fail in one return statement.
uint16_t fail(bool* carry, uint16_t code) {
    *carry = true;
    return code;
}

// Names as DOS compares them: letters in either case, '\' or '/' between directories.
std::string dos_name(const std::string& name) {
    std::string folded = name;
    for (char& c : folded) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (c == '\\') {
            c = '/';
        }
    }
    return folded;
}

// Gives the index into `machine.files`, not into the names, so every link to a file leads to the
// same entry. Stored names are already folded; only the wanted one is folded here. Returns -1 when
// there is none.
int find_file(const std::string& name) {
    std::string wanted = dos_name(name);
    for (const SimName& entry : machine.names) {
        if (entry.name == wanted) {
            return static_cast<int>(entry.file);
        }
    }
    return -1;
}

// The directory that holds `name` (a DOS name); empty for the current directory.
std::string parent_of(const std::string& name) {
    // "A/B.TXT" gives "A". A name whose only slash comes first gives an empty parent, the same as
    // a bare name.
    size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

// Expects a name already folded by `dos_name`. The empty name always exists, which also ends the
// recursion in `make_directories`.
bool directory_exists(const std::string& name) {
    if (name.empty()) {
        return true;
    }
    for (const std::string& directory : machine.directories) {
        if (directory == name) {
            return true;
        }
    }
    return false;
}

// Adds the missing parents first: "A/B" on an empty disk stores "A", then "A/B". Directories
// already there are not added twice.
void make_directories(const std::string& name) {
    if (!directory_exists(name)) {
        make_directories(parent_of(name));
        machine.directories.push_back(name);
    }
}

} // namespace

namespace simulated {

// Handles are cleared along with the files, since an open one would keep an index into the emptied
// list.
void reset_disk() {
    machine.files.clear();
    machine.names.clear();
    machine.directories.clear();
    memset(machine.handles, 0, sizeof machine.handles);
    machine.seek_before_start_accepted = false;
}

} // namespace simulated

void sim_put_file(const std::string& name, const std::string& bytes, bool read_only) {
    std::string dos = dos_name(name);
    make_directories(parent_of(dos));
    int index = find_file(dos);
    SimFile file{bytes, read_only, clock_file_times()};
    if (index < 0) {
        // The size before the push is the index the new file gets, so the name has to be added
        // first.
        machine.names.push_back(SimName{dos, machine.files.size()});
        machine.files.push_back(file);
    } else {
        // Replaced in place: the index stays, so links and open handles see the new contents, and
        // handles keep their positions.
        machine.files[index] = file;
    }
}

void sim_make_directory(const std::string& name) { make_directories(dos_name(name)); }

bool sim_file_exists(const std::string& name) { return find_file(name) >= 0; }

// A missing file and an empty one both give an empty string; `sim_file_exists` tells them apart.
std::string sim_file(const std::string& name) {
    int index = find_file(name);
    return index < 0 ? std::string() : machine.files[index].bytes;
}

// Adds a second name for the same file entry, so contents, read-only flag and times are shared.
// Refused when the source is missing or the new name is taken by a file.
bool sim_link_file(const std::string& existing, const std::string& link) {
    int file = find_file(existing);
    std::string dos = dos_name(link);
    if (file < 0 || find_file(dos) >= 0) {
        return false;
    }
    make_directories(parent_of(dos));
    machine.names.push_back(SimName{dos, static_cast<size_t>(file)});
    return true;
}

FileTimes sim_file_times(const std::string& name) {
    int index = find_file(name);
    return index < 0 ? FileTimes{} : machine.files[index].times;
}

// A name that isn't on the disk is ignored.
void sim_set_file_times(const std::string& name, const FileTimes& times) {
    int index = find_file(name);
    if (index >= 0) {
        machine.files[index].times = times;
    }
}

void sim_accept_seek_before_start(bool accepted) { machine.seek_before_start_accepted = accepted; }

int sim_open_handles() {
    int count = 0;
    for (const Handle& handle : machine.handles) {
        count += handle.open ? 1 : 0;
    }
    return count;
}

// The order of the checks decides which code is given when several apply: armed fault, access
// mode, directory, missing file, read-only file, full handle table. Opening one file twice gives
// two handles with separate positions.
uint16_t dos_open_file(const char* path, uint8_t mode, bool* carry) {
    uint16_t code;
    if (fault_strikes(SIM_OPEN, &code)) {
        return fail(carry, code);
    }
    if (mode > 2) {
        return fail(carry, DOS_INVALID_ACCESS_CODE);
    }
    std::string name = dos_name(path);
    if (!name.empty() && directory_exists(name)) {
        return fail(carry, DOS_ACCESS_DENIED);
    }
    int file = find_file(name);
    if (file < 0) {
        return fail(carry,
                    directory_exists(parent_of(name)) ? DOS_FILE_NOT_FOUND : DOS_PATH_NOT_FOUND);
    }
    if (mode != 0 && machine.files[file].read_only) {
        return fail(carry, DOS_ACCESS_DENIED);
    }
    // The lowest free handle is taken, so a closed number is the next to be reused if no lower one
    // is free.
    for (int handle = FIRST_HANDLE; handle < HANDLE_LIMIT; ++handle) {
        if (!machine.handles[handle].open) {
            machine.handles[handle] = Handle{true, static_cast<size_t>(file), mode, 0};
            *carry = false;
            return static_cast<uint16_t>(handle);
        }
    }
    return fail(carry, DOS_TOO_MANY_OPEN_FILES);
}

uint16_t dos_read_file(uint16_t handle, void* buffer, uint16_t count, bool* carry) {
    uint16_t failure;
    Handle* open = begin_handle_call(SIM_READ, handle, &failure);
    if (open == nullptr) {
        return fail(carry, failure);
    }
    // Mode 1 is write only; mode 0, refused in `dos_write_file`, is read only.
    if (open->mode == 1) {
        return fail(carry, DOS_ACCESS_DENIED);
    }
    const std::string& bytes = machine.files[open->file].bytes;
    int64_t size = static_cast<int64_t>(bytes.size());
    // A position before the start or at or past the end leaves nothing to read: the call succeeds
    // with 0 bytes. In a 10-byte file at position 8, a request for 5 gives 2.
    int64_t available = open->position < 0 || open->position >= size ? 0 : size - open->position;
    count = read_limit(count);
    uint16_t n = static_cast<uint16_t>(available < count ? available : count);
    if (n > 0) {
        memcpy(buffer, bytes.data() + open->position, n);
    }
    open->position += n;
    *carry = false;
    return n;
}

uint16_t dos_write_file(uint16_t handle, const void* buffer, uint16_t count, bool* carry) {
    uint16_t failure;
    Handle* open = begin_handle_call(SIM_WRITE, handle, &failure);
    if (open == nullptr) {
        return fail(carry, failure);
    }
    if (open->mode == 0) {
        return fail(carry, DOS_ACCESS_DENIED);
    }
    // Reached only when seeking before the start is accepted; the position would otherwise become
    // a huge unsigned one below.
    if (open->position < 0) {
        return fail(carry, DOS_SEEK_ERROR);
    }
    SimFile& file = machine.files[open->file];
    std::string& bytes = file.bytes;
    size_t position = static_cast<size_t>(open->position);
    // A write of no bytes sets the file's length to the position. A 10-byte file is cut to 4 at
    // position 4, and grows by two zero bytes at position 12.
    if (count == 0) {
        bytes.resize(position, '\0');
    } else {
        // Writing past the end fills the gap with zeros: 3 bytes at position 12 of a 10-byte file
        // make it 15 long, with bytes 10 and 11 zero.
        if (bytes.size() < position + count) {
            bytes.resize(position + count, '\0');
        }
        memcpy(&bytes[position], buffer, count);
        open->position += count;
    }
    // Stamped at the write itself, not at the close, and for a change of length too.
    file.times = clock_file_times();
    *carry = false;
    return count;
}

uint32_t dos_move_file_pointer(uint16_t handle, uint8_t method, uint16_t offset_high,
                               uint16_t offset_low, bool* carry) {
    uint16_t failure;
    Handle* open = begin_handle_call(SIM_MOVE, handle, &failure);
    if (open == nullptr) {
        return fail(carry, failure);
    }
    if (method > 2) {
        return fail(carry, DOS_INVALID_FUNCTION);
    }
    // The two halves form one signed offset: FFFFh and FFFFh make -1, which with method 2 lands on
    // the last byte.
    int32_t offset = static_cast<int32_t>((static_cast<uint32_t>(offset_high) << 16) | offset_low);
    int64_t base = method == 0   ? 0
                   : method == 1 ? open->position
                                 : static_cast<int64_t>(machine.files[open->file].bytes.size());
    // Added in 64 bits, so a large offset can't wrap. A position past the end is accepted and
    // leaves the file as it is until a write.
    int64_t position = base + offset;
    if (position < 0 && !machine.seek_before_start_accepted) {
        return fail(carry, DOS_SEEK_ERROR);
    }
    // Set only after the checks, so a refused move leaves the old position.
    open->position = position;
    *carry = false;
    return static_cast<uint32_t>(position);
}

// An armed fault returns before the handle is released, so after a failed close it is still open
// and `sim_open_handles` still counts it.
uint16_t dos_close_file(uint16_t handle, bool* carry) {
    uint16_t failure;
    Handle* open = begin_handle_call(SIM_CLOSE, handle, &failure);
    if (open == nullptr) {
        return fail(carry, failure);
    }
    open->open = false;
    *carry = false;
    return 0;
}

uint16_t dos_get_file_times(uint16_t handle, FileTimes* times, bool* carry) {
    uint16_t failure;
    Handle* open = begin_handle_call(SIM_GET_TIMES, handle, &failure);
    if (open == nullptr) {
        return fail(carry, failure);
    }
    *times = machine.files[open->file].times;
    *carry = false;
    return 0;
}

// The access mode isn't checked, so a read-only handle can set times too. A later write through
// any handle stamps over them.
uint16_t dos_set_file_times(uint16_t handle, const FileTimes* times, bool* carry) {
    uint16_t failure;
    Handle* open = begin_handle_call(SIM_SET_TIMES, handle, &failure);
    if (open == nullptr) {
        return fail(carry, failure);
    }
    machine.files[open->file].times = *times;
    *carry = false;
    return 0;
}

// The file's index, one more so that no identity is all zeros: links share it, as inodes do.
uint16_t dos_file_identity(const char*, uint16_t handle, FileIdentity* identity, bool* carry) {
    uint16_t failure;
    Handle* open = begin_handle_call(SIM_IDENTITY, handle, &failure);
    if (open == nullptr) {
        return fail(carry, failure);
    }
    *identity = FileIdentity{};
    // Stored at the front of a zeroed identity, so two handles on one file give the same bytes
    // throughout. File 0 is numbered 1.
    uint32_t number = static_cast<uint32_t>(open->file + 1);
    memcpy(identity->bytes, &number, sizeof number);
    *carry = false;
    return 0;
}
