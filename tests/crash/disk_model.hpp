// A model of the disk under a recorded program: every name and file as
// the program sees them, and what of them a power cut cannot take (the
// persistence model is told in crash_states.hpp). Followed call by call.
#pragma once

#include "tests/crash/trace.hpp"

#include "game/storage/paths.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A write (bytes at offset) or, with truncate, a change of size to offset.
struct DataOp {
    bool truncate = false;
    int64_t offset = 0;
    std::string bytes;
};

struct Inode {
    std::string durable;         // what a power cut keeps in any case
    std::vector<DataOp> pending; // since the last sync, in order
    std::string current;         // what the program reads
    uint64_t version = 0;        // changes with pending
};

enum class EntryKind : uint8_t { FILE, DIRECTORY, SYMLINK };

struct Entry {
    EntryKind kind = EntryKind::FILE;
    int inode = -1;     // a file's: index into DiskModel::inodes
    std::string target; // a symbolic link's text
};

// Every name below the recorded folder, by path relative to it. A map, so
// that a folder always comes before what it holds.
using Names = std::map<std::string, Entry>;

enum class DirOpKind : uint8_t { ADD, REMOVE, RENAME, EXCHANGE };

// A change of names: a create, link, symlink or mkdir (ADD), an unlink or
// rmdir (REMOVE), a rename.
struct DirOp {
    DirOpKind kind;
    std::string path;
    std::string to;
    Entry entry;                          // what ADD puts at path
    std::vector<std::string> directories; // those whose entries it changes
};

struct OpenFile {
    int inode = -1;        // a file's, or -1
    std::string directory; // a directory's path, or empty
};

struct DiskModel {
    std::vector<Inode> inodes;
    Names names;                // as the program sees them
    Names durable_names;        // as any power cut leaves them
    std::vector<DirOp> dir_ops; // every change of names, in order
    size_t durable_ops = 0;     // how many of them are durable: a prefix
    std::map<int, OpenFile> fds;
    int last_touched = -1; // the file the last call wrote, created, renamed or linked
};

void apply_data_op(std::string& file, const DataOp& op);
void apply_dir_op(Names& names, const DirOp& op);

// Follows one returned call; throws std::runtime_error when the trace does
// something the model cannot follow (a file written that existed before
// the recording, a rename from outside the folder).
void follow_call(DiskModel& model, const TraceCall& call);
