// The disk model: names and file contents as the program sees them, and as
// a power cut leaves them, followed call by call.
#include "tests/crash/disk_model.hpp"

#include <fcntl.h>

#include <algorithm>
#include <stdexcept>

namespace {

// The character after the prefix must be a slash: "world/a" lies within "world", while "world2"
// only shares its letters.
bool within(const std::string& path, const std::string& folder)
{
    return path == folder ||
           (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

// Takes path and everything below it out of names, keyed relative to path.
std::vector<std::pair<std::string, Entry>> take_subtree(Names& names, const std::string& path)
{
    std::vector<std::pair<std::string, Entry>> taken;
    // Names sharing the prefix stand together in the sorted map, but not all of them are below
    // path: "a-b" sorts between "a" and "a/x". Such a neighbour is stepped over rather than ending
    // the loop, or "a/x" would be left behind.
    for (auto it = names.lower_bound(path); it != names.end() && it->first.starts_with(path);) {
        if (!within(it->first, path)) {
            ++it;
            continue;
        }
        // path itself gets the key "" and its children keep their leading slash ("/x"), so
        // put_subtree can join the parts without adding a separator.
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

[[noreturn]] void unfollowable(const TraceCall& call, const std::string& why)
{
    throw std::runtime_error("call " + std::to_string(call.call_seq) + " on " + call.path + ": " +
                             why);
}

// Records a change of names as pending and shows it to the program's view at once. The moved file
// must be looked up before apply_dir_op runs, since its old name is gone afterwards. A move
// between two folders lists both, so a sync of either one makes it durable. A REMOVE leaves
// last_touched as follow_call reset it.
void add_dir_op(DiskModel& model, DirOp op)
{
    if (op.kind == DirOpKind::RENAME || op.kind == DirOpKind::EXCHANGE) {
        const auto it = model.names.find(op.path);
        if (it != model.names.end() && it->second.kind == EntryKind::FILE)
            model.last_touched = it->second.inode;
    } else if (op.kind == DirOpKind::ADD && op.entry.kind == EntryKind::FILE) {
        model.last_touched = op.entry.inode;
    }
    op.directories.push_back(folder_of(op.path));
    if (!op.to.empty()) op.directories.push_back(folder_of(op.to));
    apply_dir_op(model.names, op);
    model.dir_ops.push_back(std::move(op));
}

// Applies the write or truncation to what the program sees and keeps it in pending, in order,
// until a sync clears the list. op is moved away last, after its use.
void add_data_op(DiskModel& model, int inode, DataOp op)
{
    Inode& node = model.inodes[static_cast<size_t>(inode)];
    apply_data_op(node.current, op);
    node.pending.push_back(std::move(op));
    ++node.version;
    model.last_touched = inode;
}

// Directory descriptors carry inode -1, so they are refused here just like numbers that were never
// recorded.
Inode& inode_of(DiskModel& model, const TraceCall& call)
{
    const auto it = model.fds.find(call.fd);
    if (it == model.fds.end() || it->second.inode < 0)
        unfollowable(call, "a data call on a descriptor that is no open file");
    return model.inodes[static_cast<size_t>(it->second.inode)];
}

// durable_ops counts the leading dir_ops already applied to durable_names. Each is replayed once
// and in order, so every operation meets the names it was made on; a smaller ops does nothing.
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
    // O_TRUNC counts as writing even on a read-only open, because it changes the contents.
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
        // Inodes are named by their index, which is the size before the new one is added.
        inode = static_cast<int>(model.inodes.size());
        model.inodes.emplace_back();
        add_dir_op(model,
                   DirOp{DirOpKind::ADD, call.path, "", Entry{EntryKind::FILE, inode, ""}, {}});
    }
    // Truncating an empty file, such as one just created, would change nothing, so it adds no
    // pending operation.
    if ((call.flags & O_TRUNC) && !model.inodes[static_cast<size_t>(inode)].current.empty())
        add_data_op(model, inode, DataOp{true, 0, ""});
    model.fds[fd] = OpenFile{inode, ""};
}

} // namespace

void apply_data_op(std::string& file, const DataOp& op)
{
    const size_t at = static_cast<size_t>(op.offset);
    if (op.truncate) {
        file.resize(at, '\0');
        return;
    }
    // A write past the end first fills the gap with zeros, for replace throws when it starts
    // beyond the end. With "abc" and "xy" at 5, the file grows to 5 bytes and the write appends 2,
    // making 7. With "abcd" and "xy" at 3, one byte is replaced and the result is "abcxy".
    if (file.size() < at + op.bytes.size()) file.resize(std::max(file.size(), at), '\0');
    file.replace(at, std::min(op.bytes.size(), file.size() - at), op.bytes);
}

void apply_dir_op(Names& names, const DirOp& op)
{
    switch (op.kind) {
    case DirOpKind::ADD: names[op.path] = op.entry; break;
    case DirOpKind::REMOVE: take_subtree(names, op.path); break;
    case DirOpKind::RENAME: {
        // The source is taken out before the target is cleared, so renaming a path onto itself
        // puts it back instead of losing it.
        const auto moving = take_subtree(names, op.path);
        take_subtree(names, op.to); // what it replaces
        put_subtree(names, op.to, moving);
        break;
    }
    case DirOpKind::EXCHANGE: {
        // Both sides are taken out before either is put back; otherwise the second take would pick
        // up what the first had just placed.
        const auto first = take_subtree(names, op.path);
        const auto second = take_subtree(names, op.to);
        put_subtree(names, op.to, first);
        put_subtree(names, op.path, second);
        break;
    }
    }
}

void follow_call(DiskModel& model, const TraceCall& call)
{
    model.last_touched = -1;
    if (!succeeded(call)) return; // a failed call changes nothing
    switch (call.kind) {
    case CallKind::OPEN: follow_open(model, call); break;
    case CallKind::WRITE: {
        inode_of(model, call); // checks the descriptor
        // The check above also keeps the lookup by [] from inserting an entry for an unknown
        // descriptor.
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
        // Growth is kept as a truncation to the larger size: offset 4096 and length 4096 on a
        // 4096-byte file give 8192. A range inside the file changes nothing.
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
            // The synced contents become the base to which later pending operations apply, so the
            // list must be emptied with it. The version rises although current is unchanged,
            // because what a cut may leave has changed.
            node.durable = node.current;
            node.pending.clear();
            ++node.version;
        } else {
            // Every change up to the last one in this directory.
            for (size_t i = model.dir_ops.size(); i > model.durable_ops; --i) {
                const auto& dirs = model.dir_ops[i - 1].directories;
                // The search runs from the newest change back. With changes in folders a, b, a, a
                // sync of b stops at the second and makes the first two durable, leaving the third
                // pending.
                if (std::find(dirs.begin(), dirs.end(), it->second.directory) != dirs.end()) {
                    make_durable_up_to(model, i);
                    break;
                }
            }
        }
        break;
    }
    case CallKind::SYNCFS:
        // The recorded folder lies on one file system: all of it lasts.
        for (Inode& node : model.inodes) {
            if (node.pending.empty()) continue;
            node.durable = node.current;
            node.pending.clear();
            ++node.version;
        }
        make_durable_up_to(model, model.dir_ops.size());
        break;
    case CallKind::SYNC_FILE_RANGE: break; // starts a write-back, promises nothing
    // Unsynced writes stay pending in the inode. Erasing an unknown number does nothing, which
    // matters for earlier files opened for reading, as follow_open records no descriptor for them.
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
    // Only the name goes; the inode stays in the model, so open descriptors and other links still
    // reach it.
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
        // The copied entry carries the same inode index, so both names share contents and pending
        // writes.
        add_dir_op(model, DirOp{DirOpKind::ADD, call.to, "", it->second, {}});
        break;
    }
    }
}
