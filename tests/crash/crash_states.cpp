// The crash-state explorer: follows a trace call by call in a model of the
// disk (what the program sees, and what a power cut keeps), builds the
// states a power cut may leave after each call, and opens the world in each
// with the game's own start-up code; for a second run, records the calls of
// that start-up and does the same with them.
#include "tests/crash/crash_states.hpp"

#include "tests/crash/disk_model.hpp"

#include "game/storage/folders.hpp"
#include "game/storage/little_endian.hpp"
#include "game/storage/world_names.hpp"
#include "game/tiles/tiles.hpp"
#include "game/world/saving.hpp"
#include "game/world/world.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace fs = std::filesystem;

// From the record shim, when the explorer is linked with it: the calls of
// a start-up in this process are recorded between these two.
extern "C" {
int tarvel_record_begin(const char* root, const char* trace, const char* data, int pid)
    __attribute__((weak));
void tarvel_record_end(void) __attribute__((weak));
}

namespace {

constexpr size_t NONE = static_cast<size_t>(-1);
constexpr int64_t PAGE_SIZE = 4096;
constexpr size_t MAX_EXAMPLES = 6;
// A number above any process's: the starts name their temporary files
// after it, and take those of the recorded run for its.
constexpr int GONE_PID = 999999999;
// Stands for an image in the sets a third start loaded: one of the second
// start's own changes.
constexpr int MADE_BY_SECOND_START = -2;

// Every byte string the explorer has met, numbered once, so that states
// and images compare as numbers. Known by a hash of 96 bits and the size:
// the bytes of a content that only one second run needed are let go once
// it is done, the number kept, and taken back should they come again.
struct ContentHash {
    size_t hash;
    uint32_t crc;
    size_t size;
    bool operator==(const ContentHash&) const = default;
};

struct ContentHashHash {
    size_t operator()(const ContentHash& h) const { return h.hash ^ (size_t{h.crc} << 17); }
};

struct Contents {
    std::deque<std::string> bytes; // a deque: references to its strings stay good
    std::vector<bool> pinned;      // needed for good: never let go
    std::vector<bool> gone;        // let go
    std::unordered_map<ContentHash, int, ContentHashHash> ids;
};

int intern(Contents& contents, const std::string& bytes)
{
    const ContentHash hash{
        std::hash<std::string>{}(bytes),
        image_crc({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}), bytes.size()};
    const auto it = contents.ids.find(hash);
    if (it != contents.ids.end()) {
        const auto id = static_cast<size_t>(it->second);
        if (contents.gone[id]) {
            contents.bytes[id] = bytes;
            contents.gone[id] = false;
        }
        return it->second;
    }
    const int id = static_cast<int>(contents.bytes.size());
    contents.bytes.push_back(bytes);
    contents.pinned.push_back(false);
    contents.gone.push_back(false);
    contents.ids.emplace(hash, id);
    return id;
}

void pin(Contents& contents, int id) { contents.pinned[static_cast<size_t>(id)] = true; }

// Lets go of the bytes of every content from number first on that is not
// pinned.
void let_go_since(Contents& contents, size_t first)
{
    for (size_t id = first; id < contents.bytes.size(); ++id) {
        if (contents.pinned[id] || contents.gone[id]) continue;
        std::string().swap(contents.bytes[id]);
        contents.gone[id] = true;
    }
}

// --- chunks, images and acknowledged saves ---

struct ChunkNaming {
    std::string chunks_dir;  // "data/worlds/<name>/chunks"
    std::string world_dir;   // "data/worlds/<name>"
    std::string record_path; // "data/worlds/<name>/changes.record"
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
    if (folder_of(path) != naming.chunks_dir) return std::nullopt;
    const std::string name = name_of(path);
    if (temp_too && is_temp_file_path(path))
        return chunk_of_name(name.substr(1, name.rfind(".tmp-") - 1));
    return chunk_of_name(name);
}

// A whole image of a chunk that the game wrote: by a rename of a
// temporary file onto the chunk's file, or by a write in place.
// A recorded replace is an unsynced one of an image whose slot in the change
// record was synced before it.
enum class SaveKind : uint8_t { SYNCED_REPLACE, UNSYNCED_REPLACE, RECORDED_REPLACE, IN_PLACE };

struct SavedImage {
    Vec2i chunk;
    int content;
    size_t written_at;             // index of the call that made it the file's
    size_t acknowledged_at = NONE; // index of the call that completed its save
    SaveKind kind;
    // Index of the first call after which a start-up may bring it back:
    // for a recorded replace, the write of its slot; else written_at.
    size_t visible_at = NONE;
};

// Groups the calls of the trace into saves, as they go: a temporary file's
// creating open, writes, syncs and close, its rename, and the directory
// sync that follows before any call that is no part of a save; or an open
// of a chunk file for writing in place, its writes and its close. A save is
// acknowledged at its last call, when every call of it succeeded.
struct SaveTracker {
    std::map<int, std::string> temp_fds;     // descriptor -> temporary file
    std::map<std::string, bool> temp_ok;     // temporary file -> every call succeeded so far
    std::set<std::string> temp_synced;       // temporary files whose data was synced
    std::map<int, std::string> in_place_fds; // descriptor -> chunk file written in place
    std::map<int, bool> in_place_ok;
    std::map<int, std::string> directory_fds; // descriptor -> directory
    std::vector<size_t> awaiting;             // renamed images waiting for their directory sync
    std::vector<bool> awaiting_ok;
    std::set<int> record_fds; // descriptors of the change record
    // The last slot written on each record descriptor, and the image each
    // chunk's last synced slot holds, with the index of the slot's write.
    std::map<int, std::tuple<Vec2i, std::string, size_t>> slot_written;
    std::map<std::pair<int64_t, int64_t>, std::pair<std::string, size_t>> slot_synced;
};

// The chunk and image of a whole slot written into the change record.
std::optional<std::pair<Vec2i, std::string>> slot_of_write(const TraceCall& call)
{
    if (call.bytes.size() != RECORD_SLOT_SIZE) return std::nullopt;
    const auto* bytes = reinterpret_cast<const uint8_t*>(call.bytes.data());
    SlotHeader slot;
    if (!decode_slot({bytes, call.bytes.size()}, get_u64(bytes + 8), slot)) return std::nullopt;
    const auto image = slot_image({bytes, call.bytes.size()});
    return std::make_pair(slot.key, std::string(image.begin(), image.end()));
}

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
        if (ok) saves.record_fds.erase(static_cast<int>(call.result));
        if (ok && call.path == naming.record_path)
            saves.record_fds.insert(static_cast<int>(call.result));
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
        if (saves.record_fds.contains(call.fd)) {
            if (call.kind == CallKind::WRITE && ok) {
                if (const auto slot = slot_of_write(call))
                    saves.slot_written[call.fd] = {slot->first, slot->second, i};
            } else if (call.kind == CallKind::FDATASYNC && ok &&
                       saves.slot_written.contains(call.fd)) {
                const auto& [key, image, written] = saves.slot_written[call.fd];
                saves.slot_synced[{key.x, key.y}] = {image, written};
                saves.slot_written.erase(call.fd);
            } else if (call.kind == CallKind::CLOSE) {
                saves.record_fds.erase(call.fd);
                saves.slot_written.erase(call.fd);
            }
        }
        if (const auto it = saves.temp_fds.find(call.fd); it != saves.temp_fds.end()) {
            part_of_save = true;
            saves.temp_ok[it->second] = saves.temp_ok[it->second] && ok;
            if ((call.kind == CallKind::FDATASYNC || call.kind == CallKind::FSYNC) && ok)
                saves.temp_synced.insert(it->second);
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
                    SavedImage image{
                        chunk, intern(contents, node.current), i, NONE, SaveKind::IN_PLACE, i};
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
                const auto slot = saves.slot_synced.find({chunk->x, chunk->y});
                const bool recorded = !saves.temp_synced.contains(call.path) &&
                                      slot != saves.slot_synced.end() &&
                                      slot->second.first == bytes;
                const SaveKind kind = saves.temp_synced.contains(call.path)
                                          ? SaveKind::SYNCED_REPLACE
                                      : recorded ? SaveKind::RECORDED_REPLACE
                                                 : SaveKind::UNSYNCED_REPLACE;
                images.push_back(SavedImage{*chunk, intern(contents, bytes), i, NONE, kind,
                                            recorded ? slot->second.second : i});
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

// What the third starts loaded after power cuts at every point of a second
// run that began in one state: each distinct set of images, per chunk of
// the trace, with the number of crash states that loaded it. Held against
// the changes acknowledged at each point of the recorded run where the
// state comes up.
struct SecondRun {
    struct Loads {
        size_t states = 0;
        std::string first; // the first crash state that loaded them, told
    };
    std::map<std::vector<int>, Loads> loaded;
};

// Whether an example of a kind of failure is kept: the first two of each.
bool first_few(size_t counted, size_t added) { return counted - added < 2; }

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
    // The second runs explored so far, by the key of the state they start in.
    std::unordered_map<std::string, SecondRun> second_runs;
    std::unordered_set<std::string> first_seen;    // distinct states of the recorded run met so far
    std::unordered_set<std::string> start_courses; // the courses their starts took
    std::string start_trace, start_data;
    uint32_t record_slots = RECORD_SLOTS; // of the records the starts make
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

// The image of a chunk as loaded, encoded once for each different chunk in
// memory: most loads give a chunk met before.
int loaded_image(Explorer& ex, const Chunk& loaded)
{
    const std::string memory(reinterpret_cast<const char*>(&loaded), sizeof(Chunk));
    auto it = ex.encoded.find(memory);
    if (it == ex.encoded.end()) {
        ChunkImage image;
        encode_chunk(loaded, image);
        const int id = intern(ex.contents, std::string(image.begin(), image.end()));
        pin(ex.contents, id);
        it = ex.encoded.emplace(memory, id).first;
    }
    return it->second;
}

// What a start loaded: per chunk of the trace, the image it loaded as (the
// tree's chunk as it was before the tree), and the image it holds at the
// end, which its file then holds too.
struct StartImages {
    std::vector<int> loaded;
    std::vector<int> held;
};

// The world opened as the game opens it on start (start_game), in this
// process, whose working folder is the state's: its folders made, the
// world locked, the change record put back, the start tree planted and the
// world saved; then every chunk of the trace loaded, as the first frames
// load those around the player. The record's slots are written at once, not
// through the kernel's queue: the same calls in the same order, which the
// shim sees. The calls of the start itself, before the loads, are recorded
// into start_calls when it is given.
StartImages start_world(Explorer& ex, Trace* start_calls)
{
    if (start_calls &&
        (!tarvel_record_begin || !tarvel_record_begin(ex.state_dir.c_str(), ex.start_trace.c_str(),
                                                      ex.start_data.c_str(), GONE_PID)))
        throw std::runtime_error("cannot record the start-up's calls: the explorer is not "
                                 "linked with the record shim");
    StartImages images{std::vector<int>(ex.chunks.size(), -1), {}};
    make_directory("data");
    make_directory("data/worlds");
    World world = create_world(ex.settings.world_name, ex.settings.world_seed);
    lock_world(world, false);
    open_change_record(world, ex.record_slots);
    if (const auto tree = ex.settings.start_tree) {
        const Vec2i key = world_pos_to_chunk_pos(vec2i_to_vec2(*tree));
        const size_t c = ex.chunk_index.at({key.x, key.y});
        images.loaded[c] = loaded_image(ex, get_chunk(world, key.x, key.y));
        set_tile(world, tree_tile, tree->x, tree->y);
        // Where the game would stop (a world folder that is none), the
        // loads below tell what there is.
        if (is_directory(world.data_path)) save_world(world);
    }
    if (start_calls) {
        tarvel_record_end();
        *start_calls = read_trace(ex.start_trace, ex.start_data);
    }
    for (size_t c = 0; c < ex.chunks.size(); ++c) {
        const int held = loaded_image(ex, get_chunk(world, ex.chunks[c].x, ex.chunks[c].y));
        if (images.loaded[c] < 0) images.loaded[c] = held;
        images.held.push_back(held);
    }
    if (saving_of(world).record.fd >= 0) close(saving_of(world).record.fd);
    unlock_world(world);
    return images;
}

// The start-up's own calls are recorded into start_calls when it is given.
LoadOutcome load_state(Explorer& ex, const DiskState& state, Trace* start_calls = nullptr)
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
    // the cut-short remnant of a generated one? Any other is damaged unless
    // the start-up puts a written image in its place from the change record.
    std::vector<std::pair<size_t, std::string>> damaged;
    for (const auto& [path, entry] : state.names) {
        const auto chunk = chunk_of_path(ex.naming, path, false);
        if (!chunk) continue;
        const size_t c = ex.chunk_index.at({chunk->x, chunk->y});
        if (entry.kind != EntryKind::FILE) {
            damaged.emplace_back(c, " " + name_of(path) + " is no file;");
            continue;
        }
        const int id = state.file_contents.at(entry.inode);
        const std::string& bytes = ex.contents.bytes[static_cast<size_t>(id)];
        if (ex.written[c].contains(id) || id == ex.generated[c]) continue;
        if (is_remnant(bytes, ex.contents.bytes[static_cast<size_t>(ex.generated[c])])) continue;
        damaged.emplace_back(c, " " + name_of(path) + " holds " + std::to_string(bytes.size()) +
                                    " bytes that are no image the game wrote;");
    }

    build_state(ex, state);

    ftruncate(ex.output_fd, 0);
    lseek(ex.output_fd, 0, SEEK_SET);
    const StartImages images = start_world(ex, start_calls);
    outcome.loaded = images.loaded;
    std::fflush(stdout);

    // After the start-up: only chunk files, each holding the chunk loaded.
    // Then the folder is known, and the next state is built from it.
    ex.folder.known = true;
    ex.folder.entries.clear();
    for (const auto& [path, entry] : state.names)
        if (folder_of(path) != ex.naming.chunks_dir && folder_of(path) != ex.naming.world_dir)
            ex.folder.entries[path] = entry_tag(state, entry);
    // The world's folder holds the chunks folder and the change record,
    // which the start-up may have made or cleared: taken away, so that the
    // next state is built with its own.
    for (const auto& item : fs::directory_iterator(ex.state_dir + "/" + ex.naming.world_dir)) {
        const std::string name = item.path().filename().string();
        if (name == name_of(ex.naming.chunks_dir)) continue;
        if (name == CHANGE_RECORD_NAME) {
            fs::remove(item.path());
            continue;
        }
        outcome.left += " " + name + ";";
        ex.folder.known = false;
    }
    for (const std::string& dir : {std::string("data"), std::string("data/worlds"),
                                   folder_of(ex.naming.chunks_dir), ex.naming.chunks_dir})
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
        const int loaded = index == ex.chunk_index.end() ? -1 : images.held[index->second];
        if (loaded < 0 ||
            read_whole(item.path().string()) != ex.contents.bytes[static_cast<size_t>(loaded)]) {
            outcome.left += " " + name + " (not the chunk the start loaded);";
            ex.folder.known = false;
            continue;
        }
        ex.folder.entries[ex.naming.chunks_dir + "/" + name] = "f" + std::to_string(loaded);
    }
    // A damaged file counts unless the start-up put an image the game wrote
    // in its place, from the change record, keeping nothing aside.
    for (const auto& [c, why] : damaged) {
        const std::string name = why.substr(1, why.find(' ', 1) - 1);
        if (!ex.written[c].contains(outcome.loaded[c]) ||
            outcome.left.find(" " + name + ".") != std::string::npos)
            outcome.damaged += why;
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
        if (images[k].chunk == chunk && images[k].visible_at <= point)
            allowed.insert(images[k].content);
    return allowed;
}

std::string describe_state(const Explorer& ex, const DiskState& state, const DiskModel& model,
                           size_t prefix)
{
    std::string text = std::to_string(prefix) + " of " + std::to_string(model.dir_ops.size()) +
                       " directory changes survive;";
    for (const auto& [path, entry] : state.names) {
        if (entry.kind != EntryKind::FILE || folder_of(path) != ex.naming.chunks_dir) continue;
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
    static const char* const NAMES[] = {"open",  "write",     "ftruncate", "fallocate",
                                        "fsync", "fdatasync", "syncfs",    "sync_file_range",
                                        "close", "rename",    "unlink",    "mkdir",
                                        "rmdir", "symlink",   "link"};
    std::string text = "after call " + std::to_string(call.call_seq) + " (" +
                       NAMES[static_cast<size_t>(call.kind)];
    if (!call.path.empty()) text += " " + call.path;
    if (!call.to.empty()) text += " -> " + call.to;
    if (call.fd >= 0) text += " fd " + std::to_string(call.fd);
    return text + ")";
}

using ChoiceCache = std::map<std::pair<int, uint64_t>, Choices>; // (inode, version)

// The distinct disk states a power cut may leave at one point of a run, in
// the model as it stands after that point's call.
struct PointStates {
    std::vector<DiskState> states;
    std::vector<std::string> keys; // state_key of each
    std::vector<size_t> ops;       // of each: how many directory changes survive
    bool sampled = false;          // sampled, not enumerated in full
};

// salt: mixed into the samples' seed, so that points of different runs
// get samples of their own.
PointStates point_states(Explorer& ex, const DiskModel& model, ChoiceCache& cache, size_t point,
                         size_t exhaustive_limit, size_t samples, uint64_t salt)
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
        auto it = cache.find(key);
        if (it == cache.end()) {
            const std::string* reference = nullptr;
            for (const auto& [path, entry] : model.names)
                if (entry.kind == EntryKind::FILE && entry.inode == inode)
                    if (const auto chunk = chunk_of_path(ex.naming, path, true))
                        reference = &ex.contents.bytes[static_cast<size_t>(
                            ex.generated[ex.chunk_index.at({chunk->x, chunk->y})])];
            const uint64_t seed = ex.settings.sample_seed ^ salt ^
                                  (static_cast<uint64_t>(inode) << 32) ^ node.version;
            it = cache.emplace(key, data_choices(node, reference, seed, ex.contents)).first;
        }
        return it->second;
    };

    // Which states: (prefix, a choice index per file of it).
    PointStates result;
    std::vector<std::pair<size_t, std::vector<size_t>>> picks;
    double total = 0;
    for (const Prefix& prefix : prefixes) {
        double product = 1;
        for (const int inode : prefix.files)
            product *= static_cast<double>(choices_of(inode).contents.size());
        total += product;
    }
    if (total <= static_cast<double>(exhaustive_limit)) {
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
        result.sampled = true;
        std::mt19937_64 rng(ex.settings.sample_seed ^ salt ^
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
            // Every choice of the file the last call wrote or renamed, the
            // others as the program sees them.
            const auto last = std::find(files.begin(), files.end(), model.last_touched);
            if (last != files.end()) {
                const size_t k = static_cast<size_t>(last - files.begin());
                for (size_t c = 0; c < choices_of(*last).contents.size(); ++c) {
                    std::vector<size_t> pick = current;
                    pick[k] = c;
                    picks.emplace_back(p, pick);
                }
            }
        }
        for (size_t s = 0; s < samples; ++s) {
            const size_t p = rng() % prefixes.size();
            std::vector<size_t> pick;
            for (const int inode : prefixes[p].files)
                pick.push_back(rng() % choices_of(inode).contents.size());
            picks.emplace_back(p, pick);
        }
    }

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
        std::string key = state_key(state);
        if (!done.insert(key).second) continue;
        result.states.push_back(std::move(state));
        result.keys.push_back(std::move(key));
        result.ops.push_back(prefixes[p].ops);
    }
    return result;
}

// The outcome of the start in state, loaded once for each distinct state.
// A reference into the map: it stays valid while others are added.
const LoadOutcome& outcome_of(Explorer& ex, const DiskState& state, const std::string& key,
                              size_t& disk_states)
{
    auto it = ex.outcomes.find(key);
    if (it != ex.outcomes.end()) return it->second;
    ++disk_states;
    return ex.outcomes.emplace(key, load_state(ex, state)).first->second;
}

// What a loaded set of images lacks against the images allowed per chunk
// (an empty set allows any), told; empty when it lacks nothing.
std::string missing_changes(const Explorer& ex, const std::vector<int>& loaded,
                            const std::vector<std::set<int>>& allowed)
{
    std::string lost;
    for (size_t c = 0; c < ex.chunks.size(); ++c) {
        if (allowed[c].empty() || loaded[c] == MADE_BY_SECOND_START ||
            allowed[c].contains(loaded[c]))
            continue;
        lost += " chunk (" + std::to_string(ex.chunks[c].x) + ", " +
                std::to_string(ex.chunks[c].y) + ") comes back " +
                (loaded[c] == ex.generated[c]        ? "as generated"
                 : ex.written[c].contains(loaded[c]) ? "as an older image"
                                                     : "as something never written") +
                ";";
    }
    return lost;
}

std::vector<std::set<int>> allowed_at(const Explorer& ex, const std::vector<SavedImage>& images,
                                      size_t point)
{
    std::vector<std::set<int>> allowed;
    for (const Vec2i chunk : ex.chunks)
        allowed.push_back(point == NONE ? std::set<int>{} : allowed_images(images, chunk, point));
    return allowed;
}

// Whether the change record in state holds a valid slot: then its start
// puts changes back and clears the record.
bool record_holds_changes(const Explorer& ex, const DiskState& state)
{
    const auto it = state.names.find(ex.naming.record_path);
    if (it == state.names.end() || it->second.kind != EntryKind::FILE) return false;
    const std::string& bytes =
        ex.contents.bytes[static_cast<size_t>(state.file_contents.at(it->second.inode))];
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    RecordHeader header;
    if (bytes.size() < RECORD_HEADER_SIZE || !decode_record_header({data, bytes.size()}, header))
        return false;
    for (uint64_t at = RECORD_HEADER_SIZE; at + RECORD_SLOT_SIZE <= bytes.size();
         at += RECORD_SLOT_SIZE) {
        SlotHeader slot;
        if (decode_slot({data + at, RECORD_SLOT_SIZE}, header.epoch, slot)) return true;
    }
    return false;
}

// The disk as a second start finds it: the state, every byte of it lasting.
DiskModel model_of_state(const Explorer& ex, const DiskState& state)
{
    DiskModel model;
    std::map<int, int> inodes; // the state's inode -> the model's
    for (const auto& [path, entry] : state.names) {
        Entry copy = entry;
        if (entry.kind == EntryKind::FILE) {
            const auto [it, added] = inodes.try_emplace(entry.inode, int(model.inodes.size()));
            if (added) {
                Inode node;
                node.durable = node.current =
                    ex.contents.bytes[static_cast<size_t>(state.file_contents.at(entry.inode))];
                model.inodes.push_back(std::move(node));
            }
            copy.inode = it->second;
        }
        model.names[path] = copy;
    }
    model.durable_names = model.names;
    return model;
}

// Whether a returned call leaves the disk as it was, for a power cut too:
// then the states after it are those before it.
bool changes_nothing(const TraceCall& call)
{
    if (!succeeded(call)) return true;
    switch (call.kind) {
    case CallKind::CLOSE:
    case CallKind::SYNC_FILE_RANGE: return true;
    case CallKind::OPEN:
        return (call.flags & O_ACCMODE) == O_RDONLY && !(call.flags & (O_CREAT | O_TRUNC));
    default: return false;
    }
}

// The course a start took: its calls, each with its kind, path (a
// temporary file's number left out), flags, place, size and result, but
// not the bytes it wrote. Starts of one course meet the disk alike.
std::string start_course(const Trace& start_calls)
{
    std::string course;
    for (const TraceCall& call : start_calls.calls) {
        std::string path = call.path + ">" + call.to;
        for (size_t at = path.find(".tmp-"); at != std::string::npos;
             at = path.find(".tmp-", at + 1)) {
            size_t end = at + 5;
            while (end < path.size() &&
                   (std::isdigit(static_cast<unsigned char>(path[end])) || path[end] == '-'))
                ++end;
            path.erase(at + 4, end - at - 4);
        }
        course += std::to_string(static_cast<int>(call.kind)) + " " + path + " " +
                  std::to_string(call.flags) + " " + std::to_string(call.offset) + " " +
                  std::to_string(call.length) + " " + std::to_string(call.result) + " " +
                  std::to_string(call.error) + "\n";
    }
    return course;
}

// Power cuts at every point of the start that opens state, a state of the
// recorded run, whose own calls start_calls are: each state a cut leaves
// opened by a third start and checked. where: the recorded run's point and
// state, for the examples.
SecondRun explore_second_run(Explorer& ex, const DiskState& state, const Trace& start_calls,
                             const std::string& where, CrashFindings& findings)
{
    ++findings.second_runs;
    findings.second_calls += start_calls.calls.size();
    const DiskModel first = model_of_state(ex, state);

    // The images the second start wrote and when their saves completed.
    std::vector<SavedImage> images;
    {
        DiskModel model = first;
        SaveTracker saves;
        for (size_t i = 0; i < start_calls.calls.size(); ++i) {
            follow_call(model, start_calls.calls[i]);
            track_saves(saves, images, model, ex.contents, ex.naming, start_calls.calls[i], i);
        }
        acknowledge_awaiting(saves, images, nullptr, start_calls.calls.size(), ex.naming);
    }
    for (const SavedImage& image : images) {
        auto& written = ex.written[ex.chunk_index.at({image.chunk.x, image.chunk.y})];
        pin(ex.contents, image.content);
        if (written.insert(image.content).second) ++findings.second_new_images;
    }

    // The second start's own changes (the start tree planted), per chunk:
    // each image with the call after which a third start may find it. A
    // third start that loads one has lost nothing of the recorded run.
    std::vector<std::vector<std::pair<int, size_t>>> made(ex.chunks.size());
    for (const SavedImage& image : images)
        if (image.kind == SaveKind::SYNCED_REPLACE || image.kind == SaveKind::RECORDED_REPLACE)
            made[ex.chunk_index.at({image.chunk.x, image.chunk.y})].emplace_back(image.content,
                                                                                 image.visible_at);

    SecondRun run;
    ChoiceCache cache;
    const size_t first_content = ex.contents.bytes.size();
    const uint64_t salt = std::hash<std::string>{}(state_key(state));
    DiskModel model = first;
    auto explore = [&](size_t point) {
        ++findings.second_built;
        const PointStates at =
            point_states(ex, model, cache, point, ex.settings.second_exhaustive_limit,
                         ex.settings.second_samples_per_point, salt);
        if (at.sampled) ++findings.second_sampled;
        const std::vector<std::set<int>> allowed = allowed_at(ex, images, point);
        for (size_t k = 0; k < at.states.size(); ++k) {
            ++findings.second_states;
            const LoadOutcome& outcome =
                outcome_of(ex, at.states[k], at.keys[k], findings.second_disk_states);
            const std::string undone = missing_changes(ex, outcome.loaded, allowed);
            const bool damaged = !outcome.damaged.empty(), left = !outcome.left.empty();
            if (damaged) ++findings.second_damaged;
            if (left) ++findings.second_left_behind;
            if (!undone.empty()) ++findings.second_undone;
            std::vector<int> loaded = outcome.loaded;
            for (size_t c = 0; c < loaded.size(); ++c)
                for (const auto& [content, visible] : made[c])
                    if (point != NONE && visible <= point && loaded[c] == content)
                        loaded[c] = MADE_BY_SECOND_START;
            SecondRun::Loads& loads = run.loaded[loaded];
            const bool told = (damaged && first_few(findings.second_damaged, 1)) ||
                              (left && first_few(findings.second_left_behind, 1)) ||
                              (!undone.empty() && first_few(findings.second_undone, 1));
            if (loads.states++ == 0 || told) {
                const std::string cut =
                    (point == NONE ? std::string("before the start's first call")
                                   : "the start " + describe_call(start_calls.calls[point])) +
                    ": " + describe_state(ex, at.states[k], model, at.ops[k]);
                if (loads.first.empty()) loads.first = cut;
                if (!told) continue;
                std::string text = where + " then " + cut;
                if (!outcome.damaged.empty()) text += " damaged:" + outcome.damaged;
                if (!outcome.left.empty()) text += " left behind:" + outcome.left;
                if (!undone.empty()) text += " undone:" + undone;
                if (!outcome.output.empty()) text += " third start said: " + outcome.output;
                findings.second_examples.push_back(text);
            }
        }
    };
    explore(NONE);
    for (size_t i = 0; i < start_calls.calls.size(); ++i) {
        follow_call(model, start_calls.calls[i]);
        if (!changes_nothing(start_calls.calls[i])) explore(i);
    }
    findings.second_points += start_calls.calls.size() + 1;
    let_go_since(ex.contents, first_content);
    return run;
}

// Checks every state of the point after call index point (NONE: before the
// first call), and the second runs that begin in them.
void explore_point(Explorer& ex, const DiskModel& model, const std::vector<SavedImage>& images,
                   const Trace& trace, size_t point, CrashFindings& findings)
{
    const PointStates at =
        point_states(ex, model, ex.choice_cache, point, ex.settings.exhaustive_limit,
                     ex.settings.samples_per_point, 0);
    if (at.sampled) ++findings.sampled_points;
    const std::vector<std::set<int>> allowed = allowed_at(ex, images, point);
    const std::string where =
        point == NONE ? "before the first call" : describe_call(trace.calls[point]);

    for (size_t k = 0; k < at.states.size(); ++k) {
        const DiskState& state = at.states[k];
        const std::string& key = at.keys[k];
        ++findings.states;
        // Each distinct state of the recorded run is met first here; a
        // second run begins in those chosen, its start recorded.
        // Each distinct state is loaded once, where it is first met; its
        // start is recorded there when second runs are explored.
        const bool first = ex.first_seen.insert(key).second;
        const bool recorded = first && ex.settings.second_run_every > 0;
        Trace start_calls;
        if (first) {
            ++findings.disk_states;
            if (recorded || !ex.outcomes.contains(key))
                ex.outcomes.insert_or_assign(
                    key, load_state(ex, state, recorded ? &start_calls : nullptr));
        }
        const LoadOutcome& outcome = ex.outcomes.at(key);
        if (first) {
            findings.shapes.whole += outcome.shapes.whole;
            findings.shapes.missing += outcome.shapes.missing;
            findings.shapes.empty += outcome.shapes.empty;
            findings.shapes.short_ += outcome.shapes.short_;
            findings.shapes.zero_tailed += outcome.shapes.zero_tailed;
        }
        // Second runs from every course the start takes, and from a share
        // of the other states chosen by their key.
        const bool second_run =
            recorded && (ex.start_courses.insert(start_course(start_calls)).second ||
                         (std::hash<std::string>{}(key) ^ ex.settings.sample_seed) %
                                 ex.settings.second_run_every ==
                             0);
        const std::string lost = missing_changes(ex, outcome.loaded, allowed);
        if (!outcome.damaged.empty()) ++findings.damaged;
        if (!outcome.left.empty()) ++findings.left_behind;
        if (!lost.empty()) ++findings.lost;
        if ((!outcome.damaged.empty() || !outcome.left.empty() || !lost.empty()) &&
            findings.examples.size() < MAX_EXAMPLES) {
            std::string text = where + ": " + describe_state(ex, state, model, at.ops[k]);
            if (!outcome.damaged.empty()) text += " damaged:" + outcome.damaged;
            if (!outcome.left.empty()) text += " left behind:" + outcome.left;
            if (!lost.empty()) text += " lost:" + lost;
            if (!outcome.output.empty()) text += " start-up said: " + outcome.output;
            findings.examples.push_back(text);
        }

        // Power cuts during the start that opens this state.
        if (second_run) {
            if (record_holds_changes(ex, state)) ++findings.replaying_runs;
            ex.second_runs.emplace(
                key, explore_second_run(ex, state, start_calls,
                                        where + ": " + describe_state(ex, state, model, at.ops[k]),
                                        findings));
        }
        const auto run = ex.second_runs.find(key);
        if (run == ex.second_runs.end()) continue;
        // The third starts against the changes acknowledged by this point.
        for (const auto& [loaded, loads] : run->second.loaded) {
            const std::string second_lost = missing_changes(ex, loaded, allowed);
            if (second_lost.empty()) continue;
            findings.second_lost += loads.states;
            if (first_few(findings.second_lost, loads.states))
                findings.second_examples.push_back(where + ": " +
                                                   describe_state(ex, state, model, at.ops[k]) +
                                                   " then " + loads.first + " lost:" + second_lost);
        }
    }
}

// The size of the change record the trace made, or 0 when it made none.
size_t record_size_made(const Trace& trace, const ChunkNaming& naming)
{
    std::map<int, size_t> made; // descriptor of the record's temporary file -> bytes
    for (const TraceCall& call : trace.calls) {
        if (call.kind == CallKind::OPEN && succeeded(call) && (call.flags & O_CREAT) &&
            is_temp_file_path(call.path) && folder_of(call.path) == naming.world_dir &&
            name_of(call.path).starts_with(std::string(".") + CHANGE_RECORD_NAME + "."))
            made[static_cast<int>(call.result)] = 0;
        if (call.kind == CallKind::WRITE && succeeded(call) && made.contains(call.fd))
            made[call.fd] =
                std::max(made[call.fd], static_cast<size_t>(call.offset) + call.bytes.size());
        if (call.kind == CallKind::CLOSE && made.contains(call.fd)) return made[call.fd];
    }
    return 0;
}

// The trace with the recorded process's temporary files named after
// GONE_PID: after a power cut that process is gone, as its number may not
// stay while the explorer runs (numbers are given again).
Trace with_gone_writer(const Trace& recorded)
{
    Trace trace = recorded;
    const std::string from = ".tmp-" + std::to_string(recorded.pid) + "-";
    const std::string to = ".tmp-" + std::to_string(GONE_PID) + "-";
    for (TraceCall& call : trace.calls)
        for (std::string* path : {&call.path, &call.to})
            if (is_temp_file_path(*path))
                if (const size_t at = path->rfind(from); at != std::string::npos)
                    path->replace(at, from.size(), to);
    trace.pid = GONE_PID;
    return trace;
}

} // namespace

CrashFindings explore_crash_states(const Trace& recorded, const ExplorerSettings& settings)
{
    const Trace trace = with_gone_writer(recorded);
    Explorer ex;
    ex.settings = settings;
    ex.naming.world_dir = "data/worlds/" + settings.world_name;
    ex.naming.chunks_dir = ex.naming.world_dir + "/chunks";
    ex.naming.record_path = change_record_path(ex.naming.world_dir);
    ex.state_dir = fs::absolute(settings.scratch + "/state").string();
    ex.start_trace = settings.scratch + "/start-trace.txt";
    ex.start_data = settings.scratch + "/start-trace.data";
    CrashFindings findings;
    findings.trace_calls = trace.calls.size();

    // Every chunk the trace names, and its generated image; and the start
    // tree's, which every start loads.
    std::set<std::pair<int64_t, int64_t>> named;
    for (const TraceCall& call : trace.calls)
        for (const std::string* path : {&call.path, &call.to})
            if (const auto chunk = chunk_of_path(ex.naming, *path, true))
                named.insert({chunk->x, chunk->y});
    if (settings.start_tree) {
        const Vec2i chunk = world_pos_to_chunk_pos(vec2i_to_vec2(*settings.start_tree));
        named.insert({chunk.x, chunk.y});
    }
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
        if (image.kind == SaveKind::SYNCED_REPLACE) ++findings.synced_replaces;
        if (image.kind == SaveKind::UNSYNCED_REPLACE) ++findings.unsynced_replaces;
        if (image.kind == SaveKind::RECORDED_REPLACE) ++findings.recorded_replaces;
        if (image.kind == SaveKind::IN_PLACE) ++findings.in_place_rewrites;
    }

    // The starts make a change record of as many slots as the recorded
    // game made its own: the same file, with the same calls.
    if (const size_t size = record_size_made(trace, ex.naming); size > RECORD_HEADER_SIZE)
        ex.record_slots = static_cast<uint32_t>((size - RECORD_HEADER_SIZE) / RECORD_SLOT_SIZE);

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
    findings.start_courses = ex.start_courses.size();
    return findings;
}

std::string second_runs_line(const std::string& name, const CrashFindings& f)
{
    char line[1024];
    std::snprintf(
        line, sizeof line,
        "%s: second runs from %zu states of the recorded run (every one of the %zu courses their "
        "starts took; %zu of them put changes back or cleared the record), %zu calls of their "
        "starts, %zu crash points (%zu built, %zu of them sampled; the others repeat the point "
        "before), %zu crash states (%zu distinct disk "
        "states loaded), %zu with a damaged file, %zu with a file left behind, %zu with a lost "
        "acknowledged change, %zu with a change undone; %zu images written that the recorded "
        "run never wrote",
        name.c_str(), f.second_runs, f.start_courses, f.replaying_runs, f.second_calls,
        f.second_points, f.second_built, f.second_sampled, f.second_states, f.second_disk_states,
        f.second_damaged, f.second_left_behind, f.second_lost, f.second_undone,
        f.second_new_images);
    return line;
}

std::string findings_line(const std::string& name, const CrashFindings& f)
{
    char line[1024];
    std::snprintf(
        line, sizeof line,
        "%s: %zu calls, %zu crash points (%zu sampled), %zu chunks, %zu chunk images "
        "written (%zu synced replaces, %zu unsynced, %zu recorded, %zu in place; %zu saves "
        "acknowledged), %zu crash states (%zu distinct disk states "
        "loaded), %zu with a damaged file, %zu with a file left behind, %zu with a "
        "lost acknowledged change; chunk files in the states loaded: %zu whole, %zu "
        "missing, %zu empty, %zu short, %zu zero-tailed",
        name.c_str(), f.trace_calls, f.crash_points, f.sampled_points, f.chunks, f.saves,
        f.synced_replaces, f.unsynced_replaces, f.recorded_replaces, f.in_place_rewrites,
        f.acknowledged, f.states, f.disk_states, f.damaged, f.left_behind, f.lost, f.shapes.whole,
        f.shapes.missing, f.shapes.empty, f.shapes.short_, f.shapes.zero_tailed);
    return line;
}
