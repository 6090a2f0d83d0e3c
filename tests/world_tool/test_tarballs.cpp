// tarvel-world check and restore on tarballs crafted header by header: what
// every tar program reads one way is taken, and every header that tar
// programs read in different ways, or that would lead a file elsewhere, is
// refused by both commands, naming the entry, before anything is written.
#include "tests/world_tool/world_tool_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Builds tarballs in memory, writes them into the test folder and runs the tool's check and
// restore commands on them, then compares exit status, output and the files on the disk. SetUp
// loads two chunk images that the tests share: origin goes into the sound opening that sound_start
// gives, other is the usual data of the entries added after it. One test expects both commands to
// accept the tarball and restore to bring back other byte for byte. The other two expect status 1
// from both commands and a folder that is the same before and after.
class Tarballs : public BackedUpWorld {
  protected:
    void SetUp() override
    {
        // The base part has to run first: the next line reads a chunk file out of the world it
        // sets up.
        BackedUpWorld::SetUp();
        origin = read_file(world + "/chunks/0_0.chunk");
        other = chunk_image(generate_chunk(2, 2, 5761));
    }

    // The world's folder with chunk (0, 0) in it, as a tar program writes it.
    std::string sound_start() const
    {
        // Three headers of 512 bytes and the chunk's 23568 bytes, which fill 47 blocks (24064
        // bytes), make 1536 + 24064 = 25600 bytes. Whatever a case appends therefore starts at
        // byte 25600, a figure one of the expected messages names. There is no end marker here, so
        // that callers can add entries first.
        return tar_header("w/", '5', 0) + tar_header("w/chunks/", '5', 0) +
               tar_header("w/chunks/0_0.chunk", '0', origin.size()) + tar_blocks(origin);
    }

    std::string origin;
    std::string other; // chunk (2, 2) as generated
};

// One crafted tarball. The tests put the end marker after the bytes themselves, unless the bytes
// already start with one.
struct TarCase {
    const char* label;
    std::string bytes; // after the sound start
    // A part of what restore must say, looked for anywhere in its standard error. It stays empty,
    // and is not looked at, where the tarball is to be taken.
    const char* message;
};

// Each case carries chunk (2, 2) under another way of writing its name or size. Exit status alone
// would not show a name that was read wrongly, so the restored file is looked up at
// chunks/2_2.chunk and compared byte by byte.
TEST_F(Tarballs, HeadersEveryTarProgramReadsAlike_WhenRestored_ThenAreTaken)
{
    // With "/chunks/2_2.chunk" (17 bytes) behind it the path is 137 bytes, more than the 100 that
    // a tar header's name field holds, so it calls for a pax or GNU name header.
    const std::string long_world(120, 'w');
    // In the two long cases the tar header itself says long/chunks/2_2.chunk, a name that the
    // header before it must override. The GNU size is 120 + 18: the 17 bytes of the rest of the
    // path and a closing zero byte, which comes from the padding of the block. The pax size is
    // written out as 23568 and has to equal other.size(), or the case would become one of
    // disagreeing sizes.
    const std::vector<TarCase> cases = {
        {"a name split into the ustar prefix",
         tar_header("2_2.chunk", '0', other.size(), "", "w/chunks") + tar_blocks(other), ""},
        {"a pax path for a long world name",
         pax_header('x', {{"path", long_world + "/chunks/2_2.chunk"}}) +
             tar_header("long/chunks/2_2.chunk", '0', other.size()) + tar_blocks(other),
         ""},
        {"a GNU long name",
         tar_header("././@LongLink", 'L', long_world.size() + 18) +
             tar_blocks(long_world + "/chunks/2_2.chunk") +
             tar_header("long/chunks/2_2.chunk", '0', other.size()) + tar_blocks(other),
         ""},
        {"a pax size that agrees, and a global comment",
         pax_header('g', {{"comment", "made by hand"}}) + pax_header('x', {{"size", "23568"}}) +
             tar_header("w/chunks/2_2.chunk", '0', other.size()) + tar_blocks(other),
         ""},
    };
    for (const TarCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The long names lead into a world of their own name.
        const bool long_name = c.bytes.find(long_world) != std::string::npos;
        // With the sound start in front, these tarballs would hold two top folders, w and the long
        // one. They carry the single chunk instead.
        const std::string start = long_name ? "" : sound_start();
        write_compressed(dir.path + "/sound.tar", start + c.bytes + tar_end(), TestFormat::TAR);

        ToolRun check = run_world_tool(dir.path, {"check", "sound.tar"});
        ToolRun restore = run_world_tool(dir.path, {"restore", "sound.tar", "copy"});

        // The two commands report in different places, check on standard output and restore on
        // standard error, so each failure prints its own stream.
        EXPECT_EQ(check.status, 0) << check.out;
        EXPECT_EQ(restore.status, 0) << restore.err;
        EXPECT_EQ(read_file(dir.path + "/copy/chunks/2_2.chunk"), other);
        // The next case restores to the same name and must not find this case's files there.
        std::filesystem::remove_all(dir.path + "/copy");
    }
}

// Restore must name the cause and leave the folder as it was, and check must give the same cause
// for the same tarball. A new kind of refusal needs a row in the table and no new code.
TEST_F(Tarballs, HeadersReadTwoWaysOrLeadingOut_WhenRestoredOrChecked_ThenBothRefuse)
{
    // The decimal text 1073741824, the same size that its tar header gives. The two agree, so the
    // case is refused for its size and not for a contradiction.
    const std::string gib = std::to_string(uint64_t{1} << 30);
    // The sizes are chosen to contradict something. A pax size of 100 would put the next header
    // one block after the data starts, the tar header's 23568 puts it 47 blocks after. The damaged
    // pax record claims a length of 99 in a body of 12 bytes. The padding case adds 2048 KiB of
    // zeros against a limit of 1024 KiB. Sizes inside the messages are literal text and must
    // follow if a chunk file's size changes.
    const std::vector<TarCase> cases = {
        {"symbolic link", tar_header("w/chunks/2_2.chunk", '2', 0, "../../victim"),
         "entry 'w/chunks/2_2.chunk' is a symbolic link to '../../victim'"},
        {"hard link", tar_header("w/chunks/2_2.chunk", '1', 0, "w/chunks/0_0.chunk"),
         "entry 'w/chunks/2_2.chunk' is a hard link to 'w/chunks/0_0.chunk'"},
        {"character device", tar_header("w/chunks/2_2.chunk", '3', 0),
         "entry 'w/chunks/2_2.chunk' is a character device"},
        {"block device", tar_header("w/chunks/2_2.chunk", '4', 0),
         "entry 'w/chunks/2_2.chunk' is a block device"},
        {"FIFO", tar_header("w/chunks/2_2.chunk", '6', 0), "entry 'w/chunks/2_2.chunk' is a pipe"},
        {"absolute path", tar_header("/tmp/victim", '0', 5) + tar_blocks("hello"),
         "entry '/tmp/victim' is an absolute path, which would lead out of the world"},
        {"a path with ..", tar_header("w/chunks/../../victim", '0', 5) + tar_blocks("hello"),
         "entry 'w/chunks/../../victim' is a path with '..', which would lead out of the world"},
        {"one path twice", tar_header("w/chunks/0_0.chunk", '0', other.size()) + tar_blocks(other),
         "entry 'w/chunks/0_0.chunk' appears more than once"},
        {"GNU sparse", tar_header("w/chunks/2_2.chunk", 'S', other.size()) + tar_blocks(other),
         "entry 'w/chunks/2_2.chunk' is sparse, which restore does not take"},
        {"pax sparse",
         pax_header('x', {{"GNU.sparse.major", "1"},
                          {"GNU.sparse.minor", "0"},
                          {"GNU.sparse.name", "w/chunks/2_2.chunk"},
                          {"GNU.sparse.realsize", "23568"}}) +
             tar_header("w/chunks/GNUSparseFile.0/2_2.chunk", '0', 512) +
             tar_blocks(std::string(512, '\0')),
         "entry 'w/chunks/GNUSparseFile.0/2_2.chunk' is sparse (a pax header maps holes in its "
         "data), which restore does not take"},
        {"a pax size that lies",
         pax_header('x', {{"size", "100"}}) + tar_header("w/chunks/2_2.chunk", '0', other.size()) +
             tar_blocks(other),
         "entry 'w/chunks/2_2.chunk': its pax header gives 100 bytes, its tar header 23568, so tar "
         "programs would read the rest of the archive two ways"},
        // The data of the huge entries is not there at all: reading any of
        // it would find the archive cut short.
        {"a chunk beyond a chunk file", tar_header("w/chunks/2_2.chunk", '0', uint64_t{1} << 30),
         "entry 'w/chunks/2_2.chunk' is 1073741824 bytes, more than a chunk file's 23568; not "
         "unpacked, and the archive is read no further"},
        {"a record beyond any record", tar_header("w/changes.record", '0', uint64_t{1} << 30),
         "entry 'w/changes.record' is 1073741824 bytes, more than any file of a world can be "
         "(25169920); not unpacked"},
        {"a note beyond any file", tar_header("w/notes.txt", '0', uint64_t{1} << 30),
         "entry 'w/notes.txt' is 1073741824 bytes, more than any file of a world can be"},
        {"a pax size beyond a chunk file",
         pax_header('x', {{"size", gib}}) +
             tar_header("w/chunks/2_2.chunk", '0', uint64_t{1} << 30),
         "entry 'w/chunks/2_2.chunk' is 1073741824 bytes, more than a chunk file's 23568"},
        {"a global header that names entries",
         pax_header('g', {{"path", "w/chunks/9_9.chunk"}}) +
             tar_header("w/chunks/2_2.chunk", '0', other.size()) + tar_blocks(other),
         "a global pax header that gives a name, a size or sparse data, which tar programs apply "
         "differently"},
        {"a pax and a GNU name",
         tar_header("././@LongLink", 'L', 18) + tar_blocks("w/chunks/3_3.chunk") +
             pax_header('x', {{"path", "w/chunks/2_2.chunk"}}) +
             tar_header("w/chunks/2_2.chunk", '0', other.size()) + tar_blocks(other),
         "name one entry twice (pax and GNU headers), which tar programs merge differently"},
        {"a pax header for no entry", pax_header('x', {{"path", "w/chunks/2_2.chunk"}}),
         "a pax or GNU name header is followed by no entry"},
        {"a damaged pax header",
         tar_header("PaxHeaders/x", 'x', 12) + tar_blocks("99 path=x\n\n\n") +
             tar_header("w/chunks/2_2.chunk", '0', other.size()) + tar_blocks(other),
         "a damaged pax header"},
        {"a pax size that is no number",
         pax_header('x', {{"size", "23568 "}}) +
             tar_header("w/chunks/2_2.chunk", '0', other.size()) + tar_blocks(other),
         "a pax header whose size is no number"},
        {"a pax name header too large", tar_header("PaxHeaders/x", 'x', 1 << 20),
         "a pax or GNU name header of 1048576 bytes, more than the 65536 taken"},
        {"a tar type no tar program agrees on", tar_header("w/chunks/2_2.chunk", 'V', 0),
         "entry 'w/chunks/2_2.chunk' is of tar type 'V', which restore does not take"},
        {"a folder with data", tar_header("w/chunks/sub/", '5', 512) + tar_blocks("x"),
         "entry 'w/chunks/sub/': a link, folder or device whose header claims 512 bytes of data"},
        {"a file named as a folder", tar_header("w/chunks/2_2.chunk/", '0', 0),
         "entry 'w/chunks/2_2.chunk/' is a file whose name ends in '/'"},
        {"a damaged header",
         [&] {
             std::string header = tar_header("w/chunks/2_2.chunk", '0', other.size());
             // Changing the name's first byte after the header is built leaves the stored checksum
             // one too high for the bytes, so the block no longer passes as a tar header.
             header[0] = 'v';
             return header + tar_blocks(other);
         }(),
         "damaged: no tar header at byte 25600 of its unpacked data, where the next entry should "
         "start"},
        {"bytes after the end", tar_end() + "PK\5\6 another archive",
         "bytes after its end marker (a second archive, or a tail), which tar programs read "
         "differently"},
        {"padding beyond any tar program's", tar_end() + std::string(2 << 20, '\0'),
         "more than 1024 KiB of padding after its end marker"},
    };
    for (const TarCase& c : cases) {
        // Each case runs plain and gzipped, so a refusal must not depend on how the archive is
        // packed.
        for (TestFormat format : {TestFormat::TAR, TestFormat::TAR_GZ}) {
            const std::string archive = "crafted" + format_suffix(format);
            SCOPED_TRACE(std::string(c.label) + " in " + archive);
            // Cases about what follows the end marker bring their own. A second marker behind them
            // would add more bytes to the very tail under test.
            const bool ends_itself = c.bytes.starts_with(tar_end());
            write_compressed(dir.path + "/" + archive,
                             sound_start() + c.bytes + (ends_itself ? "" : tar_end()), format);
            // Taken after the archive is written, so the archive counts as part of the folder. It
            // is compared once both commands have run, so a change made by check would show too.
            const auto before = folder_contents(dir.path);

            // The folder target is there already, and --replace gives restore leave to overwrite
            // it, so a refusal that came too late would show in the folder.
            ToolRun restore = run_world_tool(dir.path, {"restore", archive, "target", "--replace"});
            ToolRun check = run_world_tool(dir.path, {"check", archive});

            EXPECT_EQ(restore.status, 1);
            // rfind with position 0 can match only at the very start, so this asks that standard
            // error begins with the refusal.
            EXPECT_EQ(
                restore.err.rfind("tarvel-world: " + archive + ": refused, nothing restored: ", 0),
                0u)
                << restore.err;
            EXPECT_NE(restore.err.find(c.message), std::string::npos) << restore.err;
            EXPECT_EQ(restore.out, "");
            // Compared as a plain truth value, so that a failure prints the short note and not the
            // contents of both folders.
            EXPECT_TRUE(folder_contents(dir.path) == before) << "the folder changed";
            EXPECT_EQ(check.status, 1);
            // Check words the entry's name differently from restore, so only the reason is
            // compared. For the FIFO, "entry 'w/chunks/2_2.chunk' is a pipe" becomes "is a pipe"
            // here, and the search below drops the "is " and looks for "a pipe".
            const std::string reason =
                std::string(c.message).starts_with("entry '")
                    ? std::string(c.message).substr(std::string(c.message).find("' ") + 2)
                    : c.message;
            EXPECT_NE(check.out.find(reason.starts_with("is ") ? reason.substr(3) : reason),
                      std::string::npos)
                << check.out;
        }
    }
}

// A tarball that ends early is no whole world, whichever way it ends.
TEST_F(Tarballs, TarballCutShort_WhenRestoredOrChecked_ThenRefusedAndNothingChanges)
{
    // The two commands word a cut differently, so each row holds one text for each.
    struct Case {
        const char* label;
        std::string bytes;
        // The whole of standard error, newline included. Any further line from restore fails the
        // test.
        const char* restore_says;
        // Only a part of check's standard output, which may say more around it.
        const char* check_says;
    };
    const std::string whole = sound_start() + tar_end();
    // The cuts are counted from the layout of the sound start, whose third header begins at byte
    // 1024 and whose chunk data begins at 1536. Byte 3048 is thus 1512 bytes into the data, and
    // byte 1124 is 100 bytes into the third header. The first row ends cleanly after the last data
    // block and lacks only the marker.
    const std::vector<Case> cases = {
        {"without the end marker", sound_start(),
         "tarvel-world: cut.tar.gz: refused, nothing restored: cut short: it ends without the end "
         "marker of a tarball\n",
         "cut.tar.gz: cut short: it ends without the end marker of a tarball, which restore "
         "refuses"},
        {"inside a chunk's data", whole.substr(0, 2048 + 1000),
         "tarvel-world: cannot read cut.tar.gz: entry 'w/chunks/0_0.chunk': Truncated tar "
         "archive; nothing restored\n",
         "cut.tar.gz:w/chunks/0_0.chunk: cannot read: Truncated tar archive"},
        {"inside a header", whole.substr(0, 1024 + 100),
         "tarvel-world: cut.tar.gz: refused, nothing restored: cut short: it ends inside a "
         "header\n",
         "cut.tar.gz: cut short: it ends inside a header, which restore refuses"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The bytes are cut before they are compressed, so the gzip layer is complete and only the
        // tarball inside it ends early.
        write_compressed(dir.path + "/cut.tar.gz", c.bytes, TestFormat::TAR_GZ);
        const auto before = folder_contents(dir.path);

        ToolRun restore =
            run_world_tool(dir.path, {"restore", "cut.tar.gz", "target", "--replace"});
        ToolRun check = run_world_tool(dir.path, {"check", "cut.tar.gz"});

        EXPECT_EQ(restore.status, 1);
        EXPECT_EQ(restore.err, c.restore_says);
        EXPECT_TRUE(folder_contents(dir.path) == before) << "the folder changed";
        EXPECT_EQ(check.status, 1);
        EXPECT_NE(check.out.find(c.check_says), std::string::npos) << check.out;
    }
}

} // namespace
