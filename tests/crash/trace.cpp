// Reading the record shim's trace, and rewriting it as broken saves would
// have made it.
#include "tests/crash/trace.hpp"

#include "game/record/record_format.hpp"

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

namespace {

// Pairs the spelling of a call in the trace with the kind it is replayed as. Several spellings may
// share one kind.
struct KindName {
    const char* name;
    CallKind kind;
};

// write and pwrite both become WRITE, since the place of the bytes comes from the line's own "off"
// field. A spelling that is not in this table makes read_trace throw, so a new kind of call needs
// its entry here.
constexpr KindName KIND_NAMES[] = {
    {"open", CallKind::OPEN},           {"write", CallKind::WRITE},
    {"pwrite", CallKind::WRITE},        {"ftruncate", CallKind::FTRUNCATE},
    {"fallocate", CallKind::FALLOCATE}, {"fsync", CallKind::FSYNC},
    {"fdatasync", CallKind::FDATASYNC}, {"sync_file_range", CallKind::SYNC_FILE_RANGE},
    {"syncfs", CallKind::SYNCFS},       {"close", CallKind::CLOSE},
    {"rename", CallKind::RENAME},       {"unlink", CallKind::UNLINK},
    {"mkdir", CallKind::MKDIR},         {"rmdir", CallKind::RMDIR},
    {"symlink", CallKind::SYMLINK},     {"link", CallKind::LINK},
};

// Returns -1 for anything but a hex digit, so that unescape can test both characters before it
// decodes them.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A percent sign is an escape only with two hex digits behind it: "%20" gives 2 * 16 + 0 =
        // 32, a space, while the sign in "100%" stays as it is.
        if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
            hex_digit(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            // Passes the two digits, and the loop's own step passes the percent sign. Decoded
            // characters are not looked at again, so "%2541" becomes "%41" and not "A".
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// "key=value" words after the first few of a line.
std::map<std::string, std::string> fields_of(std::istringstream& words)
{
    std::map<std::string, std::string> fields;
    std::string word;
    // Words end at white space, so a value holding a space has to arrive escaped. The split is at
    // the first equals sign, which lets a value contain more of them; a repeated key keeps its
    // last value, and a word without the sign is dropped.
    while (words >> word) {
        const size_t equals = word.find('=');
        if (equals != std::string::npos) fields[word.substr(0, equals)] = word.substr(equals + 1);
    }
    return fields;
}

int64_t number(const std::map<std::string, std::string>& fields, const char* key)
{
    const auto it = fields.find(key);
    if (it == fields.end()) return 0;
    // Base 0 lets the prefix choose the base: "31" and "0x1F" both give 31, and "010" gives 8. A
    // missing key has already given 0, so a caller for whom 0 means something else must ask for
    // the key first.
    return std::stoll(it->second, nullptr, 0);
}

std::string text(const std::map<std::string, std::string>& fields, const char* key)
{
    const auto it = fields.find(key);
    // Unescaping comes after the line was split, so a decoded space or equals sign cannot break a
    // value apart.
    return it == fields.end() ? std::string() : unescape(it->second);
}

// Calls and returns numbered again from 1, each return right after its call.
Trace renumbered(Trace trace)
{
    uint64_t seq = 0;
    for (TraceCall& call : trace.calls) {
        // The call at index i gets 2i + 1 and its return 2i + 2, so the third call has 5 and 6.
        // Calls that overlapped in the recording no longer do, and the order of the vector alone
        // decides the new order.
        call.call_seq = ++seq;
        call.return_seq = ++seq;
    }
    return trace;
}

// What each descriptor of the trace is, call by call.
struct Descriptors {
    // A descriptor stands in at most one of the two maps, because follow_descriptors clears it
    // from both before it enters it in one.
    std::map<int, std::string> temp_files;  // descriptor -> temporary file's path
    std::map<int, std::string> directories; // descriptor -> directory's path
};

// Updates what the descriptors are after call.
void follow_descriptors(Descriptors& fds, const TraceCall& call)
{
    if (call.kind == CallKind::OPEN && succeeded(call)) {
        const int fd = static_cast<int>(call.result);
        // The system hands out descriptor numbers again, so a successful open first drops whatever
        // the number meant before. Without this, an ordinary file could pass for the temporary
        // file that had the number earlier.
        fds.temp_files.erase(fd);
        fds.directories.erase(fd);
        if (call.is_directory)
            fds.directories[fd] = call.path;
        else if (is_temp_file_path(call.path))
            fds.temp_files[fd] = call.path;
    } else if (call.kind == CallKind::CLOSE) {
        fds.temp_files.erase(call.fd);
        fds.directories.erase(call.fd);
    }
}

} // namespace

// A result of 0 counts as success: it is a valid descriptor for an open and the normal result of
// calls such as rename.
bool succeeded(const TraceCall& call) { return call.result >= 0 && call.error == 0; }

bool is_temp_file_path(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() < 2 || name[0] != '.') return false;
    // The last mark counts, so the name before it may hold the same text. In
    // ".5_-3.chunk.tmp-812-4" the mark is at 11; a mark at 0, as in ".tmp-812-4", leaves no name
    // in front and is refused.
    const size_t mark = name.rfind(".tmp-");
    if (mark == std::string::npos || mark == 0) return false;
    // ".tmp-" is 5 characters long, so the first number starts at mark + 5, which is 16 in that
    // example, and the dash is at 19. Both numbers need at least one digit.
    const size_t dash = name.find('-', mark + 5);
    if (dash == std::string::npos || dash == mark + 5 || dash + 1 == name.size()) return false;
    // Only the one dash found above is passed over, so a third number, as in "812-4-1", fails here
    // at its dash.
    for (size_t i = mark + 5; i < name.size(); ++i)
        if (i != dash && (name[i] < '0' || name[i] > '9')) return false;
    return true;
}

Trace read_trace(const std::string& trace_path, const std::string& data_path)
{
    std::ifstream in(trace_path);
    std::ifstream data_in(data_path, std::ios::binary);
    if (!in || !data_in) throw std::runtime_error("cannot read " + trace_path + " or " + data_path);
    // The whole data file is held in memory, since each write's return names its bytes by their
    // offset in it.
    const std::string data((std::istreambuf_iterator<char>(data_in)),
                           std::istreambuf_iterator<char>());
    Trace trace;
    std::map<uint64_t, size_t> open_calls; // call seq -> index, until its return
    std::string line;
    for (int line_number = 1; std::getline(in, line); ++line_number) {
        // Never returns, so the code after a failed check may rely on what was checked, such as
        // the iterator being valid.
        auto fail = [&](const std::string& why) {
            throw std::runtime_error(trace_path + ":" + std::to_string(line_number) + ": " + why +
                                     ": " + line);
        };
        std::istringstream words(line);
        std::string tag;
        words >> tag;
        // This line has no sequence number, so it is dealt with before one is read.
        if (tag == "T") {
            trace.pid = static_cast<int>(number(fields_of(words), "pid"));
            continue;
        }
        // The event's own number. A "C" line goes on with the name of its call, a "R" line with
        // the number of the call it ends.
        uint64_t seq = 0;
        words >> seq;
        if (tag == "C") {
            std::string op;
            words >> op;
            const auto fields = fields_of(words);
            TraceCall call{};
            bool known = false;
            for (const KindName& k : KIND_NAMES)
                if (op == k.name) {
                    call.kind = k.kind;
                    known = true;
                }
            if (!known) fail("unknown call " + op);
            call.call_seq = seq;
            // 0 is a real descriptor, so a call without one must get -1 and not the 0 that number
            // gives for a missing key.
            call.fd = static_cast<int>(fields.contains("fd") ? number(fields, "fd") : -1);
            call.offset = number(fields, "off");
            call.length = number(fields, "len");
            call.flags = static_cast<unsigned>(number(fields, "flags"));
            // The old name goes into path, which lets rename_before_data_sync match a rename to
            // its temporary file by path.
            if (call.kind == CallKind::RENAME || call.kind == CallKind::LINK) {
                call.path = text(fields, "from");
                call.to = text(fields, "to");
            } else {
                call.path = text(fields, "path");
                call.target = text(fields, "target");
            }
            // An index and not a pointer, since later calls may make the vector move its elements.
            // Calls of several threads can be open at once, so a return need not belong to the
            // latest call.
            open_calls[seq] = trace.calls.size();
            trace.calls.push_back(call);
        } else if (tag == "R") {
            uint64_t call_seq = 0;
            words >> call_seq;
            const auto fields = fields_of(words);
            const auto it = open_calls.find(call_seq);
            // Each return uses up its call's entry, so a second return for the same call ends here
            // too.
            if (it == open_calls.end()) fail("a return without its call");
            TraceCall& call = trace.calls[it->second];
            open_calls.erase(it);
            call.return_seq = seq;
            call.result = number(fields, "res");
            call.error = static_cast<int>(number(fields, "errno"));
            call.existed = number(fields, "existed") != 0;
            call.is_directory = number(fields, "dir") != 0;
            // Only what was really written is kept: a write that asked for 100 bytes and returned
            // 10 gets 10 bytes, and a failed one gets none.
            if (call.kind == CallKind::WRITE && call.result > 0) {
                const uint64_t at = static_cast<uint64_t>(number(fields, "data"));
                // The range may end exactly at the end of the data: with 100 bytes there, offset
                // 90 and result 10 pass, while result 11 fails.
                if (at + static_cast<uint64_t>(call.result) > data.size())
                    fail("the written bytes lie beyond the data file");
                call.bytes = data.substr(at, static_cast<size_t>(call.result));
            }
        } else if (!tag.empty()) {
            fail("unknown event");
        }
    }
    // A call still open at the end is one the process never returned from:
    // it ended inside it. Kept out, since nothing says what it did.
    std::vector<TraceCall> returned;
    // A return_seq still at 0 marks a call without a return. The others keep the order in which
    // they were called.
    for (TraceCall& call : trace.calls)
        if (call.return_seq != 0) returned.push_back(std::move(call));
    trace.calls = std::move(returned);
    return trace;
}

Trace without_data_syncs(const Trace& trace)
{
    Trace broken{trace.pid, {}};
    Descriptors fds;
    for (const TraceCall& call : trace.calls) {
        // Judged by the descriptor, since a sync has no path of its own to go by. Syncs of
        // directories and of other files stay in the trace.
        const bool data_sync = (call.kind == CallKind::FDATASYNC || call.kind == CallKind::FSYNC) &&
                               fds.temp_files.contains(call.fd);
        follow_descriptors(fds, call);
        if (!data_sync) broken.calls.push_back(call);
    }
    return renumbered(broken);
}

Trace without_directory_syncs(const Trace& trace)
{
    Trace broken{trace.pid, {}};
    Descriptors fds;
    for (const TraceCall& call : trace.calls) {
        // The open, sync and close of a directory: all of sync_directory.
        const bool directory_call =
            (call.kind == CallKind::OPEN && succeeded(call) && call.is_directory) ||
            ((call.kind == CallKind::FSYNC || call.kind == CallKind::CLOSE) &&
             fds.directories.contains(call.fd));
        // Comes after the test above: a close removes its descriptor from the map, so following it
        // first would leave the directory's close in the trace without its open. The open is
        // judged by the call itself, as its descriptor is not in the map yet.
        follow_descriptors(fds, call);
        if (!directory_call) broken.calls.push_back(call);
    }
    return renumbered(broken);
}

Trace rename_before_data_sync(const Trace& trace)
{
    // For each temporary file: where its data sync is, and where the rename
    // of that file is; the rename then moves to the sync's place.
    std::map<size_t, size_t> rename_at_sync; // index of a sync -> index of its rename
    std::set<size_t> moved;
    Descriptors fds;
    // Keyed by path because the rename names the file by path and the descriptor may be closed by
    // then. A second sync of the same file replaces the first, so the rename moves to the last
    // sync before it.
    std::map<std::string, size_t> pending_sync; // temp path -> index of its data sync
    for (size_t i = 0; i < trace.calls.size(); ++i) {
        const TraceCall& call = trace.calls[i];
        if ((call.kind == CallKind::FDATASYNC || call.kind == CallKind::FSYNC) &&
            fds.temp_files.contains(call.fd))
            pending_sync[fds.temp_files[call.fd]] = i;
        if (call.kind == CallKind::RENAME && pending_sync.contains(call.path)) {
            // With a write at 4, the sync at 5, the close at 6 and the rename at 7, this notes 5
            // -> 7, and the second pass gives 4, 7, 5, 6.
            rename_at_sync[pending_sync[call.path]] = i;
            moved.insert(i);
            // A later file with the same path needs a sync of its own before its rename is moved.
            pending_sync.erase(call.path);
        }
        follow_descriptors(fds, call);
    }
    Trace broken{trace.pid, {}};
    // A second pass is needed because the rename is met only after the place it moves to.
    for (size_t i = 0; i < trace.calls.size(); ++i) {
        if (moved.contains(i)) continue;
        if (const auto it = rename_at_sync.find(i); it != rename_at_sync.end())
            broken.calls.push_back(trace.calls[it->second]);
        broken.calls.push_back(trace.calls[i]);
    }
    return renumbered(broken);
}

Trace without_record_syncs(const Trace& trace, const std::string& record_path)
{
    Trace broken{trace.pid, {}};
    std::set<int> record_fds;
    for (const TraceCall& call : trace.calls) {
        if (call.kind == CallKind::OPEN && succeeded(call)) {
            // The number may have belonged to the record before; it counts again only if this open
            // is of record_path, compared as text.
            record_fds.erase(static_cast<int>(call.result));
            if (call.path == record_path) record_fds.insert(static_cast<int>(call.result));
        }
        // Only fdatasync is dropped; an fsync of the same descriptor stays.
        const bool record_sync = call.kind == CallKind::FDATASYNC && record_fds.contains(call.fd);
        if (call.kind == CallKind::CLOSE) record_fds.erase(call.fd);
        if (!record_sync) broken.calls.push_back(call);
    }
    return renumbered(broken);
}

Trace without_checkpoint_syncs(const Trace& trace)
{
    Trace broken{trace.pid, {}};
    for (const TraceCall& call : trace.calls)
        if (call.kind != CallKind::SYNCFS) broken.calls.push_back(call);
    return renumbered(broken);
}

Trace epoch_after_its_slot(const Trace& trace, const std::string& record_path)
{
    // A header copy written with no sync of its own before the next slot:
    // it moves behind that slot's sync.
    std::map<size_t, size_t> header_after; // index of a slot's sync -> index of its header write
    std::set<size_t> moved;
    std::set<int> record_fds;
    std::map<int, size_t> header_written; // record descriptor -> its unsynced header write
    std::set<int> slot_written;           // record descriptors with a slot after that write
    for (size_t i = 0; i < trace.calls.size(); ++i) {
        const TraceCall& call = trace.calls[i];
        if (call.kind == CallKind::OPEN && succeeded(call)) {
            record_fds.erase(static_cast<int>(call.result));
            if (call.path == record_path) record_fds.insert(static_cast<int>(call.result));
        }
        if (call.kind == CallKind::CLOSE) record_fds.erase(call.fd);
        if (!record_fds.contains(call.fd)) continue;
        // A header copy is known by nothing but the length asked for; any other write to the
        // record counts as a slot. A new header write takes the place of an earlier one, and a
        // slot must follow it anew.
        if (call.kind == CallKind::WRITE && call.length == RECORD_HEADER_COPY_SIZE) {
            header_written[call.fd] = i;
            slot_written.erase(call.fd);
        } else if (call.kind == CallKind::WRITE && header_written.contains(call.fd)) {
            slot_written.insert(call.fd);
        } else if (call.kind == CallKind::FDATASYNC && header_written.contains(call.fd)) {
            // With the header at 10, a slot at 11 and the sync at 12, this notes 12 -> 10 and the
            // result is 11, 12, 10. A header that is synced before any slot follows keeps its
            // place.
            if (slot_written.contains(call.fd)) {
                header_after[i] = header_written[call.fd];
                moved.insert(header_written[call.fd]);
            }
            // The sync covers the header write whether or not a slot came between, so the search
            // starts again with the next header.
            header_written.erase(call.fd);
            slot_written.erase(call.fd);
        }
    }
    Trace broken{trace.pid, {}};
    for (size_t i = 0; i < trace.calls.size(); ++i) {
        if (moved.contains(i)) continue;
        // The sync goes in first and the header behind it, so that this sync no longer covers the
        // header.
        broken.calls.push_back(trace.calls[i]);
        if (const auto it = header_after.find(i); it != header_after.end())
            broken.calls.push_back(trace.calls[it->second]);
    }
    return renumbered(broken);
}
