// The problem bar's counts of unsaved chunks, made again only when the
// saving or the record changed: with a chunk held unsaved, every frame asks
// for them.
#include "game/game/problem_bar.hpp"
#include "game/world/saving.hpp"

void update_unsaved_counts(UnsavedCounts& counts, const World& world)
{
    const WorldSaving& saving = saving_of(world);
    const ChangeRecord& record = saving.record;
    const bool record_in_use = record.fd >= 0 || record.must_void;
    if (counts.version == saving.version && counts.record_in_use == record_in_use &&
        counts.record_epoch == record.epoch && counts.record_used == record.used)
        return;
    counts.version = saving.version;
    counts.record_in_use = record_in_use;
    counts.record_epoch = record.epoch;
    counts.record_used = record.used;
    counts.in_memory = changes_held_in_memory(world);
    counts.in_record = changes_kept_in_record(world);
}
