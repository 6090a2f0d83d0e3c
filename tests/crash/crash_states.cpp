// The crash-state explorer: follows a trace call by call in a model of the
// disk (what the program sees, and what a power cut keeps), builds the
// states a power cut may leave after each call, and opens the world in each
// with the game's own start-up code.
#include "tests/crash/crash_states.hpp"

#include "game/world/world.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <unordered_map>

namespace fs = std::filesystem;

namespace {

constexpr size_t NONE = static_cast<size_t>(-1);
constexpr int64_t PAGE_SIZE = 4096;
constexpr size_t MAX_EXAMPLES = 6;

// Every byte string the explorer has met, numbered once, so that states
// and images compare as numbers.
struct Contents {
    std::vector<std::string> bytes;
    std::unordered_map<std::string, int> ids;
};

int intern(Contents& contents, const std::string& bytes)
{
    const auto it = contents.ids.find(bytes);
    if (it != contents.ids.end()) return it->second;
    const int id = static_cast<int>(contents.bytes.size());
    contents.bytes.push_back(bytes);
    contents.ids.emplace(bytes, id);
    return id;
}

// --- the model of the disk ---

// A write (bytes at offset) or, with truncate, a change of size to offset.
struct DataOp {
    bool truncate = false;
    int64_t offset = 0;
    std::string bytes;
};

void apply_data_op(std::string& file, const DataOp& op)
{
    const size_t at = static_cast<size_t>(op.offset);
    if (op.truncate) {
        file.resize(at, '\0');
        return;
    }
    if (file.size() < at + op.bytes.size()) file.resize(std::max(file.size(), at), '\0');
    file.replace(at, std::min(op.bytes.size(), file.size() - at), op.bytes);
}

struct Inode {
    std::string durable;         // what a power cut keeps in any case
    std::vector<DataOp> pending; // since the last sync, in order
    std::string current;         // what the program reads
    uint64_t version = 0;        // changes with pending
};

enum class EntryKind : uint8_t { FILE, DIRECTORY, SYMLINK };

struct Entry {
    EntryKind kind = EntryKind::FILE;
    int inode = -1;     // a file's
    std::string target; // a symbolic link's text
};

// Every name below the recorded folder, by path relative to it. A map, so
// that a folder always comes before what it holds.
using Names = std::map<std::string, Entry>;

enum class DirOpKind : uint8_t { ADD, REMOVE, RENAME, EXCHANGE };

struct DirOp {
    DirOpKind kind;
    std::string path;
    std::string to;
    Entry entry;                          // what ADD puts at path
    std::vector<std::string> directories; // those whose entries it changes
};

std::string parent_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string name_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool within(const std::string& path, const std::string& folder)
{
    return path == folder ||
           (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

// Takes path and everything below it out of names, keyed relative to path.
std::vector<std::pair<std::string, Entry>> take_subtree(Names& names, const std::string& path)
{
    std::vector<std::pair<std::string, Entry>> taken;
    for (auto it = names.lower_bound(path); it != names.end() && it->first.starts_with(path);) {
        if (!within(it->first, path)) {
            ++it;
            continue;
        }
        taken.emplace_back(it->first.substr(path.size()), it->second);
        it = names.erase(it);
    }
    return taken;
}

void put_subtree(Names& names, const std::string& path,
                 const std::vector<std::pair<std::string, Entry>>& subtree)
{
    for (const auto& [rest, entry] : subtree)
        names[path + rest] = entry;
}

void apply_dir_op(Names& names, const DirOp& op)
{
    switch (op.kind) {
    case DirOpKind::ADD: names[op.path] = op.entry; break;
    case DirOpKind::REMOVE: take_subtree(names, op.path); break;
    case DirOpKind::RENAME: {
        const auto moving = take_subtree(names, op.path);
        take_subtree(names, op.to); // what it replaces
        put_subtree(names, op.to, moving);
        break;
    }
    case DirOpKind::EXCHANGE: {
        const auto first = take_subtree(names, op.path);
        const auto second = take_subtree(names, op.to);
        put_subtree(names, op.to, first);
        put_subtree(names, op.path, second);
        break;
    }
    }
}

struct OpenFile {
    int inode = -1;        // a file's, or -1
    std::string directory; // a directory's path, or empty
};

struct DiskModel {
    std::vector<Inode> inodes;
    Names names;                // as the program sees them
    Names durable_names;        // as any power cut leaves them
    std::vector<DirOp> dir_ops; // every directory change, in order
    size_t durable_ops = 0;     // how many of them are durable
    std::map<int, OpenFile> fds;
    int last_written = -1; // the inode the last call wrote to, if it did
};

[[noreturn]] void unfollowable(const TraceCall& call, const std::string& why)
{
    throw std::runtime_error("call " + std::to_string(call.call_seq) + " on " + call.path + ": " +
                             why);
}

void add_dir_op(DiskModel& model, DirOp op)
{
    op.directories.push_back(parent_of(op.path));
    if (!op.to.empty()) op.directories.push_back(parent_of(op.to));
    apply_dir_op(model.names, op);
    model.dir_ops.push_back(std::move(op));
}

void add_data_op(DiskModel& model, int inode, DataOp op)
{
    Inode& node = model.inodes[static_cast<size_t>(inode)];
    apply_data_op(node.current, op);
    node.pending.push_back(std::move(op));
    ++node.version;
    model.last_written = inode;
}

Inode& inode_of(DiskModel& model, const TraceCall& call)
{
    const auto it = model.fds.find(call.fd);
    if (it == model.fds.end() || it->second.inode < 0)
        unfollowable(call, "a data call on a descriptor that is no open file");
    return model.inodes[static_cast<size_t>(it->second.inode)];
}

void make_durable_up_to(DiskModel& model, size_t ops)
{
    for (; model.durable_ops < ops; ++model.durable_ops)
        apply_dir_op(model.durable_names, model.dir_ops[model.durable_ops]);
}

void follow_open(DiskModel& model, const TraceCall& call)
{
    const int fd = static_cast<int>(call.result);
    const auto it = model.names.find(call.path);
    const bool known = it != model.names.end();
    if (call.is_directory) {
        if (!known && call.path != ".") {
            if (call.existed) {
                model.fds[fd] = OpenFile{-1, call.path}; // a folder from before: only synced
                return;
            }
            unfollowable(call, "a directory the trace never made");
        }
        model.fds[fd] = OpenFile{-1, call.path};
        return;
    }
    const bool writes = (call.flags & O_ACCMODE) != O_RDONLY || (call.flags & O_TRUNC);
    if (call.existed != known) {
        // Files from before the recording are only ever read here.
        if (!writes && !known) return;
        unfollowable(call, call.existed ? "a file from before the recording is written"
                                        : "the model holds a file the disk did not");
    }
    int inode;
    if (known) {
        if (it->second.kind != EntryKind::FILE) unfollowable(call, "opened through a link");
        inode = it->second.inode;
    } else {
        inode = static_cast<int>(model.inodes.size());
        model.inodes.emplace_back();
        add_dir_op(model,
                   DirOp{DirOpKind::ADD, call.path, "", Entry{EntryKind::FILE, inode, ""}, {}});
    }
    if ((call.flags & O_TRUNC) && !model.inodes[static_cast<size_t>(inode)].current.empty())
        add_data_op(model, inode, DataOp{true, 0, ""});
    model.fds[fd] = OpenFile{inode, ""};
}

// Follows one returned call in the model.
void follow_call(DiskModel& model, const TraceCall& call)
{
    model.last_written = -1;
    if (!succeeded(call)) return; // a failed call changes nothing
    switch (call.kind) {
    case CallKind::OPEN: follow_open(model, call); break;
    case CallKind::WRITE: {
        inode_of(model, call); // checks the descriptor
        add_data_op(model, model.fds[call.fd].inode, DataOp{false, call.offset, call.bytes});
        break;
    }
    case CallKind::FTRUNCATE:
        inode_of(model, call);
        add_data_op(model, model.fds[call.fd].inode, DataOp{true, call.length, ""});
        break;
    case CallKind::FALLOCATE: {
        Inode& node = inode_of(model, call);
        const int64_t end = call.offset + call.length;
        // Mode 0 grows the file with zeros; the other modes keep its size or
        // punch holes, which no save of ours does.
        if (call.flags != 0) unfollowable(call, "a fallocate mode the model does not know");
        if (end > static_cast<int64_t>(node.current.size()))
            add_data_op(model, model.fds[call.fd].inode, DataOp{true, end, ""});
        break;
    }
    case CallKind::FSYNC:
    case CallKind::FDATASYNC: {
        const auto it = model.fds.find(call.fd);
        if (it == model.fds.end()) unfollowable(call, "a sync of a descriptor never opened");
        if (it->second.inode >= 0) {
            Inode& node = model.inodes[static_cast<size_t>(it->second.inode)];
            node.durable = node.current;
            node.pending.clear();
            ++node.version;
        } else {
            // Every change up to the last one in this directory.
            for (size_t i = model.dir_ops.size(); i > model.durable_ops; --i) {
                const auto& dirs = model.dir_ops[i - 1].directories;
                if (std::find(dirs.begin(), dirs.end(), it->second.directory) != dirs.end()) {
                    make_durable_up_to(model, i);
                    break;
                }
            }
        }
        break;
    }
    case CallKind::SYNC_FILE_RANGE: break; // starts a write-back, promises nothing
    case CallKind::CLOSE: model.fds.erase(call.fd); break;
    case CallKind::RENAME: {
        if (call.path.starts_with("/") || call.to.starts_with("/"))
            unfollowable(call, "a rename across the recorded folder's edge");
        constexpr unsigned EXCHANGE = 2; // RENAME_EXCHANGE
        add_dir_op(model, DirOp{(call.flags & EXCHANGE) ? DirOpKind::EXCHANGE : DirOpKind::RENAME,
                                call.path,
                                call.to,
                                {},
                                {}});
        break;
    }
    case CallKind::UNLINK:
    case CallKind::RMDIR: add_dir_op(model, DirOp{DirOpKind::REMOVE, call.path, "", {}, {}}); break;
    case CallKind::MKDIR:
        add_dir_op(model,
                   DirOp{DirOpKind::ADD, call.path, "", Entry{EntryKind::DIRECTORY, -1, ""}, {}});
        break;
    case CallKind::SYMLINK:
        add_dir_op(
            model,
            DirOp{DirOpKind::ADD, call.path, "", Entry{EntryKind::SYMLINK, -1, call.target}, {}});
        break;
    case CallKind::LINK: {
        const auto it = model.names.find(call.path);
        if (it == model.names.end()) unfollowable(call, "a link to a file the model lacks");
        add_dir_op(model, DirOp{DirOpKind::ADD, call.to, "", it->second, {}});
        break;
    }
    }
}

// --- chunks, images and acknowledged saves ---

struct ChunkNaming {
    std::string chunks_dir; // "data/worlds/<name>/chunks"
};

bool parse_coordinate(const std::string& text, int64_t& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() &&
           std::to_string(value) == text;
}

// The chunk a file name of the chunks folder is for: "<x>_<y>.chunk".
std::optional<Vec2i> chunk_of_name(const std::string& name)
{
    constexpr std::string_view suffix = ".chunk";
    if (name.size() <= suffix.size() || !name.ends_with(suffix)) return std::nullopt;
    const std::string stem = name.substr(0, name.size() - suffix.size());
    const size_t sep = stem.find('_', 1);
    Vec2i pos;
    if (sep == std::string::npos || !parse_coordinate(stem.substr(0, sep), pos.x) ||
        !parse_coordinate(stem.substr(sep + 1), pos.y))
        return std::nullopt;
    return pos;
}

// The chunk of a chunk file's path, or of its temporary file's path.
std::optional<Vec2i> chunk_of_path(const ChunkNaming& naming, const std::string& path,
                                   bool temp_too)
{
    if (parent_of(path) != naming.chunks_dir) return std::nullopt;
    const std::string name = name_of(path);
    if (temp_too && is_temp_file_path(path))
        return chunk_of_name(name.substr(1, name.rfind(".tmp-") - 1));
    return chunk_of_name(name);
}

// A whole image of a chunk that the game wrote: by a rename of a
// temporary file onto the chunk's file, or by a write in place.
struct SavedImage {
    Vec2i chunk;
    int content;
    size_t written_at;             // index of the call that made it the file's
    size_t acknowledged_at = NONE; // index of the call that completed its save
};

// Groups the calls of the trace into saves, as they go: a temporary file's
// creating open, writes, syncs and close, its rename, and the directory
// sync that follows before any call that is no part of a save; or an open
// of a chunk file for writing in place, its writes and its close. A save is
// acknowledged at its last call, when every call of it succeeded.
struct SaveTracker {
    std::map<int, std::string> temp_fds;     // descriptor -> temporary file
    std::map<std::string, bool> temp_ok;     // temporary file -> every call succeeded so far
    std::map<int, std::string> in_place_fds; // descriptor -> chunk file written in place
    std::map<int, bool> in_place_ok;
    std::map<int, std::string> directory_fds; // descriptor -> directory
    std::vector<size_t> awaiting;             // renamed images waiting for their directory sync
    std::vector<bool> awaiting_ok;
};

void acknowledge_awaiting(SaveTracker& saves, std::vector<SavedImage>& images,
                          const std::string* synced_dir, size_t at, const ChunkNaming& naming)
{
    for (size_t k = 0; k < saves.awaiting.size();) {
        SavedImage& image = images[saves.awaiting[k]];
        // Every awaiting image is a file of the chunks folder.
        if (synced_dir && *synced_dir != naming.chunks_dir) {
            ++k;
            continue;
        }
        if (saves.awaiting_ok[k]) image.acknowledged_at = synced_dir ? at : image.written_at;
        saves.awaiting.erase(saves.awaiting.begin() + static_cast<long>(k));
        saves.awaiting_ok.erase(saves.awaiting_ok.begin() + static_cast<long>(k));
    }
}

// Follows call i for the saves; the model has already followed it.
void track_saves(SaveTracker& saves, std::vector<SavedImage>& images, DiskModel& model,
                 Contents& contents, const ChunkNaming& naming, const TraceCall& call, size_t i)
{
    const bool ok = succeeded(call);
    bool part_of_save = false;
    switch (call.kind) {
    case CallKind::OPEN:
        if (call.is_directory || (call.flags & O_DIRECTORY)) {
            part_of_save = true;
            if (ok) saves.directory_fds[static_cast<int>(call.result)] = call.path;
        } else if (is_temp_file_path(call.path) && (call.flags & O_CREAT)) {
            part_of_save = true;
            if (ok) {
                saves.temp_fds[static_cast<int>(call.result)] = call.path;
                saves.temp_ok[call.path] = true;
            }
        } else if ((call.flags & O_ACCMODE) != O_RDONLY &&
                   chunk_of_path(naming, call.path, false)) {
            part_of_save = true;
            if (ok) {
                saves.in_place_fds[static_cast<int>(call.result)] = call.path;
                saves.in_place_ok[static_cast<int>(call.result)] = true;
            }
        }
        break;
    case CallKind::WRITE:
    case CallKind::FTRUNCATE:
    case CallKind::FALLOCATE:
    case CallKind::FSYNC:
    case CallKind::FDATASYNC:
    case CallKind::SYNC_FILE_RANGE:
    case CallKind::CLOSE:
        if (const auto it = saves.temp_fds.find(call.fd); it != saves.temp_fds.end()) {
            part_of_save = true;
            saves.temp_ok[it->second] = saves.temp_ok[it->second] && ok;
            if (call.kind == CallKind::CLOSE) saves.temp_fds.erase(it);
        } else if (const auto in = saves.in_place_fds.find(call.fd);
                   in != saves.in_place_fds.end()) {
            part_of_save = true;
            saves.in_place_ok[call.fd] = saves.in_place_ok[call.fd] && ok;
            if (call.kind == CallKind::CLOSE) {
                const Vec2i chunk = *chunk_of_path(naming, in->second, false);
                const auto entry = model.names.find(in->second);
                if (entry != model.names.end() && entry->second.kind == EntryKind::FILE) {
                    const Inode& node = model.inodes[static_cast<size_t>(entry->second.inode)];
                    SavedImage image{chunk, intern(contents, node.current), i, NONE};
                    if (saves.in_place_ok[call.fd] && node.current.size() == CHUNK_FILE_SIZE)
                        image.acknowledged_at = i;
                    if (node.current.size() == CHUNK_FILE_SIZE) images.push_back(image);
                }
                saves.in_place_fds.erase(in);
                saves.in_place_ok.erase(call.fd);
            }
        } else if (const auto dir = saves.directory_fds.find(call.fd);
                   dir != saves.directory_fds.end()) {
            part_of_save = true;
            if (call.kind == CallKind::FSYNC && ok)
                acknowledge_awaiting(saves, images, &dir->second, i, naming);
            if (call.kind == CallKind::CLOSE) saves.directory_fds.erase(dir);
        }
        break;
    case CallKind::RENAME:
        if (is_temp_file_path(call.path)) {
            part_of_save = true;
            const bool save_ok = saves.temp_ok.contains(call.path) && saves.temp_ok[call.path];
            saves.temp_ok.erase(call.path);
            const auto chunk = chunk_of_path(naming, call.to, false);
            const auto entry = model.names.find(call.to);
            if (ok && chunk && entry != model.names.end() &&
                entry->second.kind == EntryKind::FILE) {
                const std::string& bytes =
                    model.inodes[static_cast<size_t>(entry->second.inode)].current;
                images.push_back(SavedImage{*chunk, intern(contents, bytes), i, NONE});
                saves.awaiting.push_back(images.size() - 1);
                saves.awaiting_ok.push_back(save_ok && bytes.size() == CHUNK_FILE_SIZE);
            }
        }
        break;
    case CallKind::UNLINK: part_of_save = is_temp_file_path(call.path); break;
    default: break;
    }
    if (!part_of_save) acknowledge_awaiting(saves, images, nullptr, i, naming);
}

// --- the states of one point ---

// The contents a power cut may leave in a file, its synced bytes first and
// what the program sees last.
struct Choices {
    std::vector<int> contents;
    size_t durable = 0;
    size_t current = 0;
};

std::string zero_extended(std::string bytes, size_t size)
{
    if (bytes.size() < size) bytes.resize(size, '\0');
    return bytes;
}

Choices data_choices(const Inode& node, const std::string* reference, uint64_t seed,
                     Contents& contents)
{
    Choices choices;
    std::set<int> seen;
    auto add = [&](const std::string& bytes) {
        const int id = intern(contents, bytes);
        if (seen.insert(id).second) choices.contents.push_back(id);
        return static_cast<size_t>(std::find(choices.contents.begin(), choices.contents.end(), id) -
                                   choices.contents.begin());
    };
    const size_t size = node.current.size();
    std::mt19937_64 rng(seed);
    std::string state = node.durable;
    choices.durable = add(state);
    add(zero_extended(state, size));
    for (const DataOp& op : node.pending) {
        const int64_t length = static_cast<int64_t>(op.bytes.size());
        if (!op.truncate && length > 1) {
            std::set<int64_t> cuts = {1, length - 1,
                                      1 + static_cast<int64_t>(rng() % (length - 1))};
            for (int64_t c = PAGE_SIZE - op.offset % PAGE_SIZE; c < length; c += PAGE_SIZE)
                cuts.insert(c);
            if (reference) {
                // The first byte this write changes from the generated image:
                // a cut before it leaves a prefix of that image.
                for (int64_t b = 0; b < length; ++b) {
                    const size_t at = static_cast<size_t>(op.offset + b);
                    if (at >= reference->size() || op.bytes[b] != (*reference)[at]) {
                        cuts.insert(b);
                        cuts.insert(b + 1);
                        break;
                    }
                }
            }
            for (const int64_t c : cuts) {
                if (c <= 0 || c >= length) continue;
                std::string partial = state;
                apply_data_op(partial, DataOp{false, op.offset, op.bytes.substr(0, c)});
                add(partial);
                add(zero_extended(partial, size));
            }
        }
        apply_data_op(state, op);
        add(state);
        add(zero_extended(state, size));
    }
    choices.current = add(node.current);
    return choices;
}

// A disk state: the surviving names, and for each file the choice of its
// contents.
struct DiskState {
    Names names;
    std::map<int, int> file_contents; // inode -> content id
};

std::string state_key(const DiskState& state)
{
    std::string key;
    for (const auto& [path, entry] : state.names) {
        key += path;
        key += '\0';
        switch (entry.kind) {
        case EntryKind::DIRECTORY: key += "d"; break;
        case EntryKind::SYMLINK: key += "l" + entry.target; break;
        case EntryKind::FILE:
            key += "f" + std::to_string(state.file_contents.at(entry.inode));
            break;
        }
        key += '\0';
    }
    return key;
}

// --- building a state and opening the world in it ---

struct LoadOutcome {
    std::vector<int> loaded; // per chunk of the trace: the content of its loaded image
    FileShapes shapes;       // how the chunk files of the trace were found
    std::string damaged;     // chunk files that are neither a written image nor a remnant
    std::string left;        // files the start-up left that it cannot use
    std::string output;      // what the start-up printed
};

// The remnant of a generated chunk's write that was cut short: a prefix of
// its image, then nothing or zeros.
bool is_remnant(const std::string& bytes, const std::string& generated)
{
    if (bytes.size() > generated.size()) return false;
    size_t same = 0;
    while (same < bytes.size() && bytes[same] == generated[same])
        ++same;
    return std::all_of(bytes.begin() + static_cast<long>(same), bytes.end(),
                       [](char c) { return c == '\0'; });
}

struct Explorer {
    ExplorerSettings settings;
    ChunkNaming naming;
    Contents contents;
    std::vector<Vec2i> chunks; // every chunk the trace names
    std::map<std::pair<int64_t, int64_t>, size_t> chunk_index;
    std::vector<int> generated;                            // per chunk: its generated image
    std::vector<std::set<int>> written;                    // per chunk: every image the game wrote
    std::unordered_map<std::string, LoadOutcome> outcomes; // by state key
    std::unordered_map<std::string, int> encoded;          // a chunk's bytes in memory -> its image
    std::map<std::pair<int, uint64_t>, Choices> choice_cache; // (inode, version)
    std::string state_dir;
    // What the state's folder holds, by path below it, when known.
    struct {
        bool known = false;
        std::map<std::string, std::string> entries; // as entry_tag gives them
    } folder;
    int output_fd = -1;
};

void write_whole(const std::string& path, const std::string& bytes)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) throw std::runtime_error("cannot write " + path);
        done += static_cast<size_t>(n);
    }
    close(fd);
}

std::string read_output(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t n;
    lseek(fd, 0, SEEK_SET);
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}

std::string read_whole(const std::string& path)
{
    std::string bytes;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    char buffer[1 << 15];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, static_cast<size_t>(n));
    close(fd);
    return bytes;
}

// An entry as the folder picture keeps it: "d", "l<target>" or "f<content>".
std::string entry_tag(const DiskState& state, const Entry& entry)
{
    switch (entry.kind) {
    case EntryKind::DIRECTORY: return "d";
    case EntryKind::SYMLINK: return "l" + entry.target;
    case EntryKind::FILE: break;
    }
    return "f" + std::to_string(state.file_contents.at(entry.inode));
}

// Makes the state's folder hold exactly state: from what it holds after the
// last start-up when that is known, changing only what differs, otherwise
// from nothing.
void build_state(Explorer& ex, const DiskState& state)
{
    std::map<std::string, std::string> want;
    for (const auto& [path, entry] : state.names)
        want[path] = entry_tag(state, entry);
    if (!ex.folder.known) {
        fs::remove_all(ex.state_dir + "/data");
        ex.folder.entries.clear();
    }
    std::map<std::string, std::string>& have = ex.folder.entries;
    // What must go, what lies below first.
    for (auto it = have.rbegin(); it != have.rend();) {
        const auto wanted = want.find(it->first);
        if (wanted != want.end() && wanted->second[0] == it->second[0] &&
            (it->second[0] != 'l' || wanted->second == it->second)) {
            ++it;
            continue;
        }
        fs::remove_all(ex.state_dir + "/" + it->first);
        it = std::make_reverse_iterator(have.erase(std::next(it).base()));
    }
    for (const auto& [path, tag] : want) {
        const auto had = have.find(path);
        if (had != have.end() && had->second == tag) continue;
        const std::string full = ex.state_dir + "/" + path;
        if (tag[0] == 'd') {
            if (mkdir(full.c_str(), 0775) != 0) throw std::runtime_error("cannot make " + full);
        } else if (tag[0] == 'l') {
            if (symlink(tag.c_str() + 1, full.c_str()) != 0)
                throw std::runtime_error("cannot link " + full);
        } else {
            write_whole(full, ex.contents.bytes[static_cast<size_t>(std::stoi(tag.substr(1)))]);
        }
        have[path] = tag;
    }
}

LoadOutcome load_state(Explorer& ex, const DiskState& state)
{
    LoadOutcome outcome;
    for (size_t c = 0; c < ex.chunks.size(); ++c) {
        const auto it =
            state.names.find(ex.naming.chunks_dir + "/" + std::to_string(ex.chunks[c].x) + "_" +
                             std::to_string(ex.chunks[c].y) + ".chunk");
        if (it == state.names.end()) {
            ++outcome.shapes.missing;
            continue;
        }
        if (it->second.kind != EntryKind::FILE) continue;
        const int id = state.file_contents.at(it->second.inode);
        const std::string& bytes = ex.contents.bytes[static_cast<size_t>(id)];
        if (ex.written[c].contains(id) || id == ex.generated[c])
            ++outcome.shapes.whole;
        else if (bytes.empty())
            ++outcome.shapes.empty;
        else if (bytes.size() < CHUNK_FILE_SIZE)
            ++outcome.shapes.short_;
        else if (bytes.size() == CHUNK_FILE_SIZE && bytes.back() == '\0')
            ++outcome.shapes.zero_tailed;
    }
    // Before the start-up: is every chunk file an image the game wrote, or
    // the cut-short remnant of a generated one?
    for (const auto& [path, entry] : state.names) {
        const auto chunk = chunk_of_path(ex.naming, path, false);
        if (!chunk) continue;
        const size_t c = ex.chunk_index.at({chunk->x, chunk->y});
        if (entry.kind != EntryKind::FILE) {
            outcome.damaged += " " + name_of(path) + " is no file;";
            continue;
        }
        const int id = state.file_contents.at(entry.inode);
        const std::string& bytes = ex.contents.bytes[static_cast<size_t>(id)];
        if (ex.written[c].contains(id) || id == ex.generated[c]) continue;
        if (is_remnant(bytes, ex.contents.bytes[static_cast<size_t>(ex.generated[c])])) continue;
        outcome.damaged += " " + name_of(path) + " holds " + std::to_string(bytes.size()) +
                           " bytes that are no image the game wrote;";
    }

    build_state(ex, state);

    // The world opened as the game opens it on start, in this process: the
    // working folder is the state's.
    ftruncate(ex.output_fd, 0);
    lseek(ex.output_fd, 0, SEEK_SET);
    {
        make_directory("data");
        make_directory("data/worlds");
        World world = create_world(ex.settings.world_name, ex.settings.world_seed);
        for (const Vec2i chunk : ex.chunks) {
            // Encoded once for each different chunk in memory: most loads
            // give a chunk met before.
            const Chunk& loaded = get_chunk(world, chunk.x, chunk.y);
            const std::string memory(reinterpret_cast<const char*>(&loaded), sizeof(Chunk));
            auto it = ex.encoded.find(memory);
            if (it == ex.encoded.end()) {
                ChunkImage image;
                encode_chunk(loaded, image);
                const int id = intern(ex.contents, std::string(image.begin(), image.end()));
                it = ex.encoded.emplace(memory, id).first;
            }
            outcome.loaded.push_back(it->second);
        }
    }
    std::fflush(stdout);
    // After the start-up: only chunk files, each holding the chunk loaded.
    // Then the folder is known, and the next state is built from it.
    ex.folder.known = true;
    ex.folder.entries.clear();
    for (const auto& [path, entry] : state.names)
        if (parent_of(path) != ex.naming.chunks_dir)
            ex.folder.entries[path] = entry_tag(state, entry);
    for (const std::string& dir : {std::string("data"), std::string("data/worlds"),
                                   parent_of(ex.naming.chunks_dir), ex.naming.chunks_dir})
        ex.folder.entries[dir] = "d";
    for (const auto& item : fs::directory_iterator(ex.state_dir + "/" + ex.naming.chunks_dir)) {
        const std::string name = item.path().filename().string();
        const auto chunk = chunk_of_name(name);
        struct stat st;
        if (!chunk || lstat(item.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_size != static_cast<off_t>(CHUNK_FILE_SIZE)) {
            outcome.left += " " + name + ";";
            ex.folder.known = false;
            continue;
        }
        const auto index = ex.chunk_index.find({chunk->x, chunk->y});
        const int loaded = index == ex.chunk_index.end() ? -1 : outcome.loaded[index->second];
        if (loaded < 0 ||
            read_whole(item.path().string()) != ex.contents.bytes[static_cast<size_t>(loaded)]) {
            outcome.left += " " + name + " (not the chunk the start loaded);";
            ex.folder.known = false;
            continue;
        }
        ex.folder.entries[ex.naming.chunks_dir + "/" + name] = "f" + std::to_string(loaded);
    }
    if (!outcome.left.empty() || !outcome.damaged.empty())
        outcome.output = read_output(ex.output_fd);
    return outcome;
}

// The content ids a loaded chunk may have after a cut at call index point:
// an image at or after its last acknowledged one; empty when none was
// acknowledged yet (then any whole image will do).
std::set<int> allowed_images(const std::vector<SavedImage>& images, Vec2i chunk, size_t point)
{
    size_t last = NONE;
    for (size_t k = 0; k < images.size(); ++k)
        if (images[k].chunk == chunk && images[k].acknowledged_at != NONE &&
            images[k].acknowledged_at <= point)
            last = k;
    std::set<int> allowed;
    if (last == NONE) return allowed;
    for (size_t k = last; k < images.size(); ++k)
        if (images[k].chunk == chunk && images[k].written_at <= point)
            allowed.insert(images[k].content);
    return allowed;
}

std::string describe_state(const Explorer& ex, const DiskState& state, const DiskModel& model,
                           size_t prefix)
{
    std::string text = std::to_string(prefix) + " of " + std::to_string(model.dir_ops.size()) +
                       " directory changes survive;";
    for (const auto& [path, entry] : state.names) {
        if (entry.kind != EntryKind::FILE || parent_of(path) != ex.naming.chunks_dir) continue;
        const Inode& node = model.inodes[static_cast<size_t>(entry.inode)];
        const int id = state.file_contents.at(entry.inode);
        const size_t size = ex.contents.bytes[static_cast<size_t>(id)].size();
        if (node.pending.empty()) continue;
        text += " " + name_of(path) + ": " + std::to_string(size) + " of " +
                std::to_string(node.current.size()) + " bytes;";
    }
    return text;
}

std::string describe_call(const TraceCall& call)
{
    static const char* const NAMES[] = {
        "open",  "write",  "ftruncate", "fallocate", "fsync", "fdatasync", "sync_file_range",
        "close", "rename", "unlink",    "mkdir",     "rmdir", "symlink",   "link"};
    std::string text = "after call " + std::to_string(call.call_seq) + " (" +
                       NAMES[static_cast<size_t>(call.kind)];
    if (!call.path.empty()) text += " " + call.path;
    if (!call.to.empty()) text += " -> " + call.to;
    if (call.fd >= 0) text += " fd " + std::to_string(call.fd);
    return text + ")";
}

// Checks every state of the point after call index point (NONE: before the
// first call).
void explore_point(Explorer& ex, const DiskModel& model, const std::vector<SavedImage>& images,
                   const Trace& trace, size_t point, CrashFindings& findings)
{
    // The surviving names for each prefix of the pending directory changes,
    // and the files among them whose data may still change.
    struct Prefix {
        size_t ops;
        Names names;
        std::vector<int> files; // inodes with pending data
    };
    std::vector<Prefix> prefixes;
    Names names = model.durable_names;
    for (size_t ops = model.durable_ops;; ++ops) {
        Prefix prefix{ops, names, {}};
        std::set<int> files;
        for (const auto& [path, entry] : names)
            if (entry.kind == EntryKind::FILE &&
                !model.inodes[static_cast<size_t>(entry.inode)].pending.empty())
                files.insert(entry.inode);
        prefix.files.assign(files.begin(), files.end());
        prefixes.push_back(std::move(prefix));
        if (ops == model.dir_ops.size()) break;
        apply_dir_op(names, model.dir_ops[ops]);
    }

    auto choices_of = [&](int inode) -> const Choices& {
        const Inode& node = model.inodes[static_cast<size_t>(inode)];
        const auto key = std::make_pair(inode, node.version);
        auto it = ex.choice_cache.find(key);
        if (it == ex.choice_cache.end()) {
            const std::string* reference = nullptr;
            for (const auto& [path, entry] : model.names)
                if (entry.kind == EntryKind::FILE && entry.inode == inode)
                    if (const auto chunk = chunk_of_path(ex.naming, path, true))
                        reference = &ex.contents.bytes[static_cast<size_t>(
                            ex.generated[ex.chunk_index.at({chunk->x, chunk->y})])];
            const uint64_t seed =
                ex.settings.sample_seed ^ (static_cast<uint64_t>(inode) << 32) ^ node.version;
            it = ex.choice_cache.emplace(key, data_choices(node, reference, seed, ex.contents))
                     .first;
        }
        return it->second;
    };

    // Which states: (prefix, a choice index per file of it).
    std::vector<std::pair<size_t, std::vector<size_t>>> picks;
    double total = 0;
    for (const Prefix& prefix : prefixes) {
        double product = 1;
        for (const int inode : prefix.files)
            product *= static_cast<double>(choices_of(inode).contents.size());
        total += product;
    }
    if (total <= static_cast<double>(ex.settings.exhaustive_limit)) {
        for (size_t p = 0; p < prefixes.size(); ++p) {
            const auto& files = prefixes[p].files;
            std::vector<size_t> pick(files.size(), 0);
            for (;;) {
                picks.emplace_back(p, pick);
                size_t k = 0;
                for (; k < files.size(); ++k) {
                    if (++pick[k] < choices_of(files[k]).contents.size()) break;
                    pick[k] = 0;
                }
                if (k == files.size()) break;
            }
        }
    } else {
        ++findings.sampled_points;
        std::mt19937_64 rng(ex.settings.sample_seed ^
                            (static_cast<uint64_t>(point) * 0x9e3779b97f4a7c15ULL));
        for (const size_t p : {size_t{0}, prefixes.size() - 1}) {
            const auto& files = prefixes[p].files;
            std::vector<size_t> durable, current;
            for (const int inode : files) {
                durable.push_back(choices_of(inode).durable);
                current.push_back(choices_of(inode).current);
            }
            picks.emplace_back(p, durable);
            picks.emplace_back(p, current);
            // Every choice of the file written last, the others as the
            // program sees them.
            const auto last = std::find(files.begin(), files.end(), model.last_written);
            if (last != files.end()) {
                const size_t k = static_cast<size_t>(last - files.begin());
                for (size_t c = 0; c < choices_of(*last).contents.size(); ++c) {
                    std::vector<size_t> pick = current;
                    pick[k] = c;
                    picks.emplace_back(p, pick);
                }
            }
        }
        for (size_t s = 0; s < ex.settings.samples_per_point; ++s) {
            const size_t p = rng() % prefixes.size();
            std::vector<size_t> pick;
            for (const int inode : prefixes[p].files)
                pick.push_back(rng() % choices_of(inode).contents.size());
            picks.emplace_back(p, pick);
        }
    }

    const size_t check_at = point == NONE ? 0 : point;
    std::vector<std::set<int>> allowed;
    for (const Vec2i chunk : ex.chunks)
        allowed.push_back(point == NONE ? std::set<int>{}
                                        : allowed_images(images, chunk, check_at));

    std::set<std::string> done;
    for (const auto& [p, pick] : picks) {
        DiskState state{prefixes[p].names, {}};
        for (const auto& [path, entry] : state.names)
            if (entry.kind == EntryKind::FILE) {
                const Choices& choices = choices_of(entry.inode);
                state.file_contents[entry.inode] = choices.contents[choices.durable];
            }
        for (size_t k = 0; k < prefixes[p].files.size(); ++k) {
            const int inode = prefixes[p].files[k];
            state.file_contents[inode] = choices_of(inode).contents[pick[k]];
        }
        const std::string key = state_key(state);
        if (!done.insert(key).second) continue;
        ++findings.states;
        auto it = ex.outcomes.find(key);
        if (it == ex.outcomes.end()) {
            ++findings.disk_states;
            it = ex.outcomes.emplace(key, load_state(ex, state)).first;
            const FileShapes& shapes = it->second.shapes;
            findings.shapes.whole += shapes.whole;
            findings.shapes.missing += shapes.missing;
            findings.shapes.empty += shapes.empty;
            findings.shapes.short_ += shapes.short_;
            findings.shapes.zero_tailed += shapes.zero_tailed;
        }
        const LoadOutcome& outcome = it->second;
        std::string lost;
        for (size_t c = 0; c < ex.chunks.size(); ++c) {
            if (allowed[c].empty() || allowed[c].contains(outcome.loaded[c])) continue;
            const int loaded = outcome.loaded[c];
            lost += " chunk (" + std::to_string(ex.chunks[c].x) + ", " +
                    std::to_string(ex.chunks[c].y) + ") comes back " +
                    (loaded == ex.generated[c]        ? "as generated"
                     : ex.written[c].contains(loaded) ? "as an older image"
                                                      : "as something never written") +
                    ";";
        }
        if (!outcome.damaged.empty()) ++findings.damaged;
        if (!outcome.left.empty()) ++findings.left_behind;
        if (!lost.empty()) ++findings.lost;
        if ((!outcome.damaged.empty() || !outcome.left.empty() || !lost.empty()) &&
            findings.examples.size() < MAX_EXAMPLES) {
            std::string text =
                point == NONE ? "before the first call" : describe_call(trace.calls[point]);
            text += ": " + describe_state(ex, state, model, prefixes[p].ops);
            if (!outcome.damaged.empty()) text += " damaged:" + outcome.damaged;
            if (!outcome.left.empty()) text += " left behind:" + outcome.left;
            if (!lost.empty()) text += " lost:" + lost;
            if (!outcome.output.empty()) text += " start-up said: " + outcome.output;
            findings.examples.push_back(text);
        }
    }
}

} // namespace

CrashFindings explore_crash_states(const Trace& trace, const ExplorerSettings& settings)
{
    Explorer ex;
    ex.settings = settings;
    ex.naming.chunks_dir = "data/worlds/" + settings.world_name + "/chunks";
    ex.state_dir = settings.scratch + "/state";
    CrashFindings findings;
    findings.trace_calls = trace.calls.size();

    // Every chunk the trace names, and its generated image.
    std::set<std::pair<int64_t, int64_t>> named;
    for (const TraceCall& call : trace.calls)
        for (const std::string* path : {&call.path, &call.to})
            if (const auto chunk = chunk_of_path(ex.naming, *path, true))
                named.insert({chunk->x, chunk->y});
    for (const auto& [x, y] : named) {
        ex.chunk_index[{x, y}] = ex.chunks.size();
        ex.chunks.push_back({x, y});
        ChunkImage image;
        encode_chunk(generate_chunk(x, y, settings.world_seed), image);
        ex.generated.push_back(intern(ex.contents, std::string(image.begin(), image.end())));
    }
    findings.chunks = ex.chunks.size();

    // First pass: the images the game wrote and when their saves completed.
    std::vector<SavedImage> images;
    {
        DiskModel model;
        SaveTracker saves;
        for (size_t i = 0; i < trace.calls.size(); ++i) {
            follow_call(model, trace.calls[i]);
            track_saves(saves, images, model, ex.contents, ex.naming, trace.calls[i], i);
        }
        acknowledge_awaiting(saves, images, nullptr, trace.calls.size(), ex.naming);
    }
    ex.written.resize(ex.chunks.size());
    for (const SavedImage& image : images) {
        ex.written[ex.chunk_index.at({image.chunk.x, image.chunk.y})].insert(image.content);
        ++findings.saves;
        if (image.acknowledged_at != NONE) ++findings.acknowledged;
    }

    // Second pass: the states of every point, in a working folder of their
    // own, with the start-up's output kept aside.
    fs::create_directories(ex.state_dir);
    const std::string previous = fs::current_path().string();
    std::fflush(stdout);
    std::fflush(stderr);
    ex.output_fd = open((settings.scratch + "/start-up.txt").c_str(),
                        O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int saved_out = dup(STDOUT_FILENO), saved_err = dup(STDERR_FILENO);
    dup2(ex.output_fd, STDOUT_FILENO);
    dup2(ex.output_fd, STDERR_FILENO);
    auto restore = [&] {
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(saved_out, STDOUT_FILENO);
        dup2(saved_err, STDERR_FILENO);
        close(saved_out);
        close(saved_err);
        close(ex.output_fd);
        fs::current_path(previous);
    };
    try {
        fs::current_path(ex.state_dir);
        DiskModel model;
        explore_point(ex, model, images, trace, NONE, findings);
        for (size_t i = 0; i < trace.calls.size(); ++i) {
            follow_call(model, trace.calls[i]);
            explore_point(ex, model, images, trace, i, findings);
        }
    } catch (...) {
        restore();
        throw;
    }
    restore();
    findings.crash_points = trace.calls.size() + 1;
    return findings;
}

std::string findings_line(const std::string& name, const CrashFindings& f)
{
    char line[1024];
    std::snprintf(line, sizeof line,
                  "%s: %zu calls, %zu crash points (%zu sampled), %zu chunks, %zu chunk images "
                  "written (%zu saves acknowledged), %zu crash states (%zu distinct disk states "
                  "loaded), %zu with a damaged file, %zu with a file left behind, %zu with a "
                  "lost acknowledged change; chunk files in the states loaded: %zu whole, %zu "
                  "missing, %zu empty, %zu short, %zu zero-tailed",
                  name.c_str(), f.trace_calls, f.crash_points, f.sampled_points, f.chunks, f.saves,
                  f.acknowledged, f.states, f.disk_states, f.damaged, f.left_behind, f.lost,
                  f.shapes.whole, f.shapes.missing, f.shapes.empty, f.shapes.short_,
                  f.shapes.zero_tailed);
    return line;
}
