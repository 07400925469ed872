// FILE: file I/O. A handle is a small number from 0, the lowest free one, given again once its
// file is closed; the handles are the run's (run_record::files), so every IP reaches every open
// file, and the files still open are closed when the run ends. Each open file keeps the buffer
// vector it was opened with, a position in funge-space taken as it is, without the storage
// offset; R and W go from it along +x, one byte per cell. An open file counts its stdio buffer
// against --max-memory. What P and W write is flushed at once, so a failing write reflects there
// and another handle, `i` or a command sees it.
//   C ( h -> )          closes the file
//   D ( s -> )          deletes the file named s (not a directory)
//   G ( h -> h s n )    reads a line, its line end (\n, \r\n or \r) kept, and its length n; at the
//                       end of the file the empty string and 0; a line longer than
//                       longest_piece bytes comes in pieces of that length
//   L ( h -> h pos )    the position in the file
//   O ( Va m s -> h )   opens the file named s in mode m: 0 read, 1 write, 2 append, 3 read and
//                       write, 4 truncate then read and write, 5 append and read; the append
//                       modes start at the beginning of the file
//   P ( h s -> h )      writes the string
//   R ( h n -> h )      reads n bytes into the buffer; reflects when fewer come, once the bytes
//                       read are stored
//   S ( h m n -> h )    seeks to n from the start (m = 0), the position (1) or the end (2)
//   W ( h n -> h )      writes n cells of the buffer, the low byte of each
// Every failure reflects: a handle that is not open, a name that is empty or holds a cell that is
// no byte, a mode outside 0-5, a count n in R or W that is not positive or is above
// longest_piece, or the system refusing. The handle stays on the stack for G L P R S W whether or
// not they succeed.
#include "FILE.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "../f98fp.h"
#include "../f98i.h"
#include "../run_record.h"
#include "bytes.h"
#include "fpi.h"

inline namespace ZELK_CELL_NAMESPACE {

namespace {

// The most bytes one G, R or W moves: a bound on the work of one tick.
constexpr cell longest_piece = cell{1} << 20;

// An update stream must be flushed or sought between a write and a read that follows it, and the
// other way round: the last transfer says which is due.
enum class last_transfer { none, reading, writing };

struct open_file {
    std::FILE* stream = nullptr;  // null: the handle is free
    cell buffer_x = 0, buffer_y = 0;
    last_transfer last = last_transfer::none;
};

}  // namespace

struct file_table {
    std::vector<open_file> handles;
};

void file_table_free(file_table* files) {
    for (open_file& file : files->handles)
        if (file.stream) std::fclose(file.stream);
    delete files;
}

namespace {

// What an open file counts against --max-memory: its record and its stdio buffer.
constexpr std::size_t held_per_file = sizeof(open_file) + BUFSIZ;

// The open file of handle `h`, or null when it is not open.
open_file* file_of(ip* p, cell h) {
    file_table* files = p->run->files.get();
    if (!files || h < 0 || static_cast<std::uint64_t>(h) >= files->handles.size()) return nullptr;
    open_file* file = &files->handles[static_cast<std::size_t>(h)];
    return file->stream ? file : nullptr;
}

// Pops the handle and pushes it back, for the letters that keep it on the stack.
open_file* kept_file(ip* p) {
    const cell h = ip_pop(p);
    ip_push(p, h);
    return file_of(p, h);
}

bool ready_to(open_file* file, last_transfer next) {
    const bool switching = file->last != last_transfer::none && file->last != next;
    file->last = next;
    if (!switching) return true;
    return next == last_transfer::reading ? std::fflush(file->stream) == 0
                                          : std::fseek(file->stream, 0, SEEK_CUR) == 0;
}

const char* const open_modes[] = {"rb", "wb", "ab", "r+b", "w+b", "a+b"};

cell free_handle(file_table* files) {
    std::size_t h = 0;
    while (h < files->handles.size() && files->handles[h].stream) ++h;
    if (h == files->handles.size()) files->handles.emplace_back();
    return static_cast<cell>(h);
}

void open_named(ip* p) {
    std::string name;
    const bool named = bytes_pop_name(p, name);
    const cell mode = ip_pop(p);
    const fpi_vector buffer_at = fpi_pop_vector(p);
    if (!named || mode < 0 || mode > 5) {
        ip_reverse(p);
        return;
    }
    std::FILE* stream = p->run->platform.open_file(name.c_str(), open_modes[mode]);
    if (!stream) {
        ip_reverse(p);
        return;
    }
    if (!mem_take(&p->run->memory, held_per_file)) {
        std::fclose(stream);
        ip_stop_at_memory_limit(p);
        return;
    }
    if (mode == 2 || mode == 5) std::rewind(stream);
    if (!p->run->files) p->run->files.reset(new file_table);
    const cell h = free_handle(p->run->files.get());
    p->run->files->handles[static_cast<std::size_t>(h)] = {stream, buffer_at.x, buffer_at.y,
                                                           last_transfer::none};
    ip_push(p, h);
}

void close_file(ip* p) {
    open_file* file = file_of(p, ip_pop(p));
    if (!file) {
        ip_reverse(p);
        return;
    }
    const bool closed = std::fclose(file->stream) == 0;
    *file = {};
    mem_give_back(&p->run->memory, held_per_file);
    if (!closed) ip_reverse(p);
}

void delete_named(ip* p) {
    std::string name;
    if (!bytes_pop_name(p, name) || unlink(name.c_str()) != 0) ip_reverse(p);
}

// Reads up to a line end, the end of the file or longest_piece bytes. False on a read error
// before any byte came.
bool read_line(std::FILE* stream, std::string& line) {
    std::clearerr(stream);
    while (line.size() < static_cast<std::size_t>(longest_piece)) {
        const int c = std::getc(stream);
        if (c == EOF) break;
        line.push_back(static_cast<char>(c));
        if (c == '\n') break;
        if (c == '\r') {
            const int next = std::getc(stream);
            if (next == '\n')
                line.push_back('\n');
            else if (next != EOF)
                std::ungetc(next, stream);
            break;
        }
    }
    return !(line.empty() && std::ferror(stream));
}

void get_line(ip* p) {
    open_file* file = kept_file(p);
    std::string line;
    if (!file || !ready_to(file, last_transfer::reading) || !read_line(file->stream, line)) {
        ip_reverse(p);
        return;
    }
    bytes_push(p, line.data(), line.size());
    ip_push(p, static_cast<cell>(line.size()));
}

void tell_position(ip* p) {
    open_file* file = kept_file(p);
    const off_t at = file ? ftello(file->stream) : -1;
    if (at < 0 || at > cell_max) {
        ip_reverse(p);
        return;
    }
    ip_push(p, static_cast<cell>(at));
}

bool write_bytes(open_file* file, const std::string& bytes) {
    return ready_to(file, last_transfer::writing) &&
           std::fwrite(bytes.data(), 1, bytes.size(), file->stream) == bytes.size() &&
           std::fflush(file->stream) == 0;
}

void put_string(ip* p) {
    std::string text;
    bytes_pop(p, text);
    open_file* file = kept_file(p);
    if (!file || !write_bytes(file, text)) ip_reverse(p);
}

// Pops R's or W's count and the handle (kept): the file, or null having reflected.
open_file* file_and_count(ip* p, cell& n) {
    n = ip_pop(p);
    open_file* file = kept_file(p);
    if (!file || n <= 0 || n > longest_piece) {
        ip_reverse(p);
        return nullptr;
    }
    return file;
}

void read_bytes(ip* p) {
    cell n;
    open_file* file = file_and_count(p, n);
    if (!file) return;
    std::string bytes(static_cast<std::size_t>(n), '\0');
    std::size_t got = 0;
    if (ready_to(file, last_transfer::reading)) {
        std::clearerr(file->stream);
        got = std::fread(bytes.data(), 1, bytes.size(), file->stream);
    }
    for (std::size_t i = 0; i < got; ++i) {
        const cell x = cell_add(file->buffer_x, static_cast<cell>(i));
        if (!fi_store_at(p, x, file->buffer_y, static_cast<unsigned char>(bytes[i]))) return;
    }
    if (got < bytes.size()) ip_reverse(p);
}

void write_buffer(ip* p) {
    cell n;
    open_file* file = file_and_count(p, n);
    if (!file) return;
    std::string bytes(static_cast<std::size_t>(n), '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const cell x = cell_add(file->buffer_x, static_cast<cell>(i));
        bytes[i] = static_cast<char>(bfspace_fetch(p->space, x, file->buffer_y) & 0xff);
    }
    if (!write_bytes(file, bytes)) ip_reverse(p);
}

void seek(ip* p) {
    const cell n = ip_pop(p), from = ip_pop(p);
    open_file* file = kept_file(p);
    const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (!file || from < 0 || from > 2 || fseeko(file->stream, n, whence[from]) != 0) {
        ip_reverse(p);
        return;
    }
    file->last = last_transfer::none;
}

constexpr fingerprint_letter FILE_table[] = {
    {'C', close_file},   {'D', delete_named}, {'G', get_line},   {'L', tell_position},
    {'O', open_named},   {'P', put_string},   {'R', read_bytes}, {'S', seek},
    {'W', write_buffer}, {0, nullptr},
};

}  // namespace

void semantics_FILE(ip* p, int flag) { semantics_table(p, flag, FILE_table); }

}  // namespace ZELK_CELL_NAMESPACE
