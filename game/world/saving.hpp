// The saving of a world's chunk files: the state it keeps beside the world
// model, and what the cache, the shell and the world tool call. It sits on
// the record of changes (game/record) and the file toolkit (game/storage):
//   chunk_file_reading.cpp  the one reader of a chunk file, for the game
//                           and the world tool;
//   chunk_file.cpp          loads a chunk from its file and writes one, in
//                           the way each write needs (in place, unsynced,
//                           or fully synced);
//   change_saving.cpp       a player's change saved through the record, the
//                           record put back into the chunk files at start,
//                           and the checkpoints that free its slots.
#pragma once

#include "game/record/change_record.hpp"
#include "game/record/record_reading.hpp"
#include "game/storage/atomic_write.hpp"
#include "game/storage/queued_syncs.hpp"
#include "game/world/world.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct WorldSaving {
    // Keys of loaded chunks whose last write failed: their file lacks a
    // change, so they stay loaded until a write of them succeeds (or, for a
    // chunk with no file, until it equals what generation gives again).
    std::unordered_set<Vec2i, Vec2iHash> unsaved;
    // Keys of loaded chunks whose file could be neither read nor moved
    // aside: the chunk was generated in memory only, and its file is never
    // written over until it can be moved aside (tried at each write).
    std::unordered_set<Vec2i, Vec2iHash> unreadable;
    // Loaded chunks whose file holds exactly their image, 23568 bytes, with
    // the identity of that file: read whole from it, or written whole to it
    // by this game, unchanged since and with no failed write since. Such a
    // chunk is written again in place, with no sync (rewrite_file_in_place).
    // An entry whose key is not loaded means nothing; the next load of the
    // key replaces it.
    std::unordered_map<Vec2i, FileIdentity, Vec2iHash> file_holds;
    // Descriptor of the world's folder while this process holds its lock
    // (lock_world), otherwise -1.
    int lock_fd = -1;
    // The record that makes a player's change last with one sync, while
    // in use (open_change_record).
    ChangeRecord record;
    // Whether a change may still be on its way to the disk when set_tile
    // returns: in the shell's frames, where the slot's write and sync go on
    // while the frame draws and the frame waits for them before it ends
    // (finish_change_in_flight). Otherwise every change is on the disk when
    // set_tile returns.
    bool changes_overlap_frames = false;
    // The change on its way: its slot queued, its chunk file not yet
    // written. At most one: a second change waits for the first.
    bool change_in_flight = false;
    Vec2i change_key{};
    // Lines for standard output that tell of changes, held until those are
    // on the disk (tell_once_saved).
    std::vector<std::string> told_once_saved;
    // Keys whose chunk file was written without a sync since the last
    // background batch started (settle_chunk_files), and the settle clock
    // when the first of them was; the batch on its way, and when it
    // started; and whether a change was finished since the last look.
    std::unordered_set<Vec2i, Vec2iHash> unsettled;
    double unsettled_since = 0.0;
    SyncBatch settle;
    double last_settle_at = -1e9;
    bool change_finished = false;
    double settle_clock = 0.0; // the time settle_chunk_files was last given
    // Renewed (note_saving_change) whenever what the counts of unsaved
    // chunks depend on may have changed; unique among all worlds' savings.
    uint64_t version = 0;
};

// The world's saving state.
WorldSaving& saving_of(World& world);
const WorldSaving& saving_of(const World& world);
// A tile set, a chunk loaded or dropped, or a write of one tried: gives the
// saving a new version.
void note_saving_change(World& world);

// --- reading a chunk file (chunk_file_reading.cpp) ---

// How often read_chunk_file reads a file that changes while it is read.
enum class ChunkFileReads : uint8_t {
    // Once: for the game, which holds the world's lock and is the file's
    // only writer.
    ONCE,
    // Again, up to ten times in all, until one read is of a single version
    // of the file: for the world tool, which reads while a game may play
    // the world, renaming new files over chunk files and writing unchanged
    // ones again in place.
    UNTIL_STABLE,
};

// What one read of the file at a chunk's path found.
struct ChunkFileRead {
    FileError error = 0;  // of the failed look, open or read, or 0
    bool missing = false; // nothing there: error is ENOENT or ENOTDIR
    bool regular = false; // a regular file, read without error
    // What the look found: the file read (its size, links, identity and
    // times as read), or for error 0 and not regular, the kind of what is
    // there instead, never opened.
    struct stat seen{};
    size_t got = 0;          // bytes read into the buffer, from the file's start
    std::string link_target; // where a symbolic link there leads; "" when unknown
};

// Reads the first bytes.size() bytes of the file at path (fewer when it is
// shorter), read-only. Only a regular file is opened, never through a
// symbolic link: a link, a folder, a FIFO or a device is looked at and
// reported in seen.
ChunkFileRead read_chunk_file(const std::string& path, std::span<uint8_t> bytes,
                              ChunkFileReads reads = ChunkFileReads::ONCE);

// --- chunk files (chunk_file.cpp) ---

// The rule load_chunk tells that by: whether the bytes of a file no longer
// than an image are such a remnant of the generated chunk of key.
bool is_cut_short_generation(std::span<const uint8_t> bytes, Vec2i key, int32_t seed);
// Writes the chunk cached under key to the file of key, even when its pos
// differs (a file that held another coordinate), so no other chunk's file
// is ever written over. A chunk in the saving's file_holds and not unsaved is
// written in place over the same bytes, with no sync; any other, or one
// whose file is no longer the one recorded, is replaced with the full
// protocol (temporary file, data sync, rename, directory sync), durable
// when this returns 0. A success takes the key out of unsaved; a
// failure leaves it as it was, since a chunk its file already holds loses
// nothing by a failed rewrite. Updates unreadable and file_holds.
FileError save_cached_chunk(World& world, Vec2i key);
// Writes a chunk that holds a player's change: into the change record and
// synced there, then its file replaced at once without a sync; or, with no
// record in use, with save_cached_chunk's full protocol. The change is on
// the disk when this returns, also when the file's write failed (told, and
// the chunk kept unsaved) but the record holds it.
FileError save_changed_chunk(World& world, Vec2i key);
// save_cached_chunk for several chunks, with one sync of the chunks folder
// after all their renames instead of one each.
void save_cached_chunks(World& world, std::span<const Vec2i> keys);
// For save_changed_chunk, once the record holds the change: the chunk's file
// written at once without a sync (in place where it holds the chunk's
// bytes otherwise), the key out of unsaved when that worked.
FileError write_recorded_chunk(World& world, Vec2i key);
// Writes again every loaded chunk whose last write failed (for shutdown, so
// that no change is left behind if the disk has room again). Gives the
// number of chunks whose changes are still not on disk and that the next
// start could not get back: a chunk that generation gives again, identical,
// is not counted.
size_t save_unsaved_chunks(World& world);
// The loaded chunks whose change only memory holds, counted as
// save_unsaved_chunks counts them: neither in their file nor in the change
// record, nor what generation gives again.
size_t changes_held_in_memory(const World& world);

// --- the world's lock ---

// lock_world_folder for the world's folder, the lock held by its saving.
bool lock_world(World& world, bool tell_when_held = true);
void unlock_world(World& world);

// --- the record of changes (change_saving.cpp) ---

// At start, with the world's lock held: puts the record's changes into the
// chunk files that lack them, makes them last, clears the record and opens
// it for play. A world without a record gets one of slots slots, and a
// record of fewer is replaced by such a one once its changes are in the
// files (slots other than RECORD_SLOTS are for tests and measurements). A
// damaged record, one at odds with a chunk file, or one whose epoch cannot
// be advanced, is set aside and told; a record that cannot be read is told
// and left where it is; a record that cannot be made or written is told.
// In each of those cases but the first the game saves every change fully
// synced. queue: how the slots are written, KERNEL for the game's frames
// (told once where the kernel refuses it).
void open_change_record(World& world, uint32_t slots = RECORD_SLOTS,
                        QueueMode queue = QueueMode::SYNCHRONOUS);
// Makes the chunk files of a change of the chunk under key last through the
// record: its image into the next slot, synced. True when the change is on
// the disk; false when the record is not in use or failed (told), or the
// chunk is not one a start may put back (chunk_image_problem): the chunk
// must then be saved with the full protocol.
bool record_change(World& world, Vec2i key);
// From now on a change may be left on its way to the disk when set_tile
// returns, for the frame to draw meanwhile; the frame calls
// finish_change_in_flight before it ends.
void let_changes_overlap_frames(World& world);
// Waits for the change on its way, if any: once its slot is written and
// synced, its chunk file is written at once without a sync (the record
// holds the change until a checkpoint makes the file last); where the slot
// failed, the record goes out of use (told) and the chunk is saved with the
// full protocol. Then prints the lines held by tell_once_saved. The error
// of the chunk's save, or 0.
FileError finish_change_in_flight(World& world);
// Before a change is taken in: a record out of use is voided if it can be
// now (ChangeRecord::must_void), and a full record is checkpointed now,
// while the chunks it covers are unsaved only where their last write
// failed, so that the checkpoint writes those again and not the chunk about
// to change, whose new image goes into the emptied record at once.
void make_room_in_change_record(World& world);
// The background batch of settle_chunk_files starts in the frame of a
// change, as soon as the change is on the disk: at most every
// SETTLE_INTERVAL seconds, and after the change that fills the record; and
// in any frame with no change on its way once a file has waited
// SETTLE_DEADLINE seconds, or while more files wait than a batch takes. So the file system commits
// the game's writes when the next change is furthest away (a batch takes two flushes of the disk,
// longer than a frame on a hard disk, and a change that met it would wait behind it), and before
// ext4's own periodic commit would, five seconds after the first write it holds, at a moment that
// may fall in a change's sync and double its wait; and the change that finds the record full finds
// the chunk files settled too, so that the checkpoint's sync of the file system costs one flush of
// the disk, not four.
inline constexpr double SETTLE_INTERVAL = 1.0;
inline constexpr double SETTLE_DEADLINE = 4.0;
// Once a frame, at its end once the frame's change is on the disk, with
// the time in seconds: starts the background batch that settles the chunk
// files written without a sync (SyncBatch), where the kernel queues such
// batches, when it is due; takes the one on its way when it is done,
// without waiting. Nothing is promised to last by it: the
// checkpoint still syncs the file system before the record is cleared.
void settle_chunk_files(World& world, double now);
// For every chunk file written without a sync: the next background batch
// writes it back.
void note_unsettled_file(World& world, Vec2i key);
// In a frame where the player neither moved nor changed a tile: a record
// three quarters full is checkpointed there, so that the change that would
// fill it does not wait for the checkpoint. Nothing is tried while a chunk
// the record covers is unsaved: its write fails, and the next step or
// change tries it again anyway.
void checkpoint_change_record_while_idle(World& world);
// Makes every chunk file the record covers last and clears the record,
// its new epoch synced as sync says: WITH_NEXT_SLOT only where the caller
// records a change next. Files a background batch already made last are
// not synced again. False, the record left as it is, when a file lacks its
// change or the sync fails.
bool checkpoint_change_record(World& world, EpochSync sync = EpochSync::NOW);
// Whether the change of the chunk under key, if its file lacks it, is in
// the record for the next start to put back.
bool record_keeps_change(const World& world, Vec2i key);
// Loaded chunks whose file lacks a change that the record holds: they come
// back at the next start.
size_t changes_kept_in_record(const World& world);
// At exit: a record out of use voided if it can be, or a checkpoint, then
// the record closed.
void close_change_record(World& world);
// judge_chunk_file for the file at path, read without writing and never
// through a link; anything there but a regular file is a CONFLICT, left to
// the loader.
RecordVerdict judge_chunk_file_at(const std::string& path, const RecordedChunk& chunk,
                                  int32_t seed);
// judge_chunk_file with generation's image of the chunk at seed, for the
// bytes of a file read elsewhere (up to one byte beyond an image) or of one
// in an archive; missing: there is none.
RecordVerdict judge_chunk_bytes(const RecordedChunk& chunk, bool missing,
                                std::span<const uint8_t> file, int32_t seed);
