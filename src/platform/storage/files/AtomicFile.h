// AtomicFile: a file replaced whole or not at all.
//
// The new content goes to a temporary file with a unique name, created exclusively (never
// through a link, never over an entry that is already there) in the target's own directory.
// Commit() flushes it to the disk and renames it over the target; until then the target is
// as it was, and an AtomicFile that goes without committing removes its temporary. A full
// disk, a read-only or unwritable directory or a crash leave the old file and, short of the
// crash, no temporary.
//
// A symbolic link at the target's path is handled as the caller chooses:
// - LinkPolicy::FollowToRegularFile: a link to a regular file keeps being a link; the file
//   it points to is replaced, atomically in its own directory. A link to anything else (a
//   device, a FIFO, a socket, a directory), a dangling link and a loop of links are left
//   alone, and SetTo fails (B_NOT_A_REGULAR_FILE, B_IS_A_DIRECTORY, B_ENTRY_NOT_FOUND,
//   B_LINK_LIMIT). A dangling link is refused rather than created through: where it points
//   is not the program's choice.
// - LinkPolicy::ReplaceLink: the link itself is replaced by the new file; nothing it points
//   to is touched.
// - LinkPolicy::ReplaceAllButFolders: as ReplaceLink, and a device, FIFO or socket at the
//   target is replaced too (renamed over, never opened): for a file of the program's own in
//   a directory of its own, such as a cache.
// Whatever the policy, a target that is a directory is left alone (B_IS_A_DIRECTORY); under
// the first two, a device, FIFO or socket too, and SetTo fails.
//
// With Replace::Never the target must not exist: Commit() answers B_FILE_EXISTS when it
// does (even when it appeared after SetTo), and the temporary stays, so that the caller can
// commit it under another name with CommitAs().
//
// Status codes, no exceptions. Not for use by two threads at once.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/storage/files/File.h"
#include "platform/support/Errors.h"
#include "platform/support/SupportDefs.h"
#include "platform/support/UniqueFd.h"

class AtomicFile {
public:
    enum class LinkPolicy { FollowToRegularFile, ReplaceLink, ReplaceAllButFolders };
    enum class Replace { Existing, Never };

    struct Options {
        mode_t mode = 0600;  // of the new file, less the umask
        LinkPolicy links = LinkPolicy::FollowToRegularFile;
        Replace replace = Replace::Existing;
        // Flushed to the disk before the rename, and the rename after it. Off only for a
        // file that nobody needs once the system has stopped, such as a list handed to a
        // program that reads it at once: it still appears whole or not at all.
        bool durable = true;
        // The temporary has no name until Commit (O_TMPFILE, where the file system has it),
        // so that a writer killed while it writes leaves nothing behind; elsewhere it is
        // named and, its writer gone, removed by RemoveAbandoned. For a large file of the
        // program's own, such as a cache: File()'s path is then empty.
        bool unnamed = false;
    };

    AtomicFile() = default;
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Prepares the replacement of the file at the absolute `path`: checks the target,
    // creates the temporary and opens it for writing. B_OK, or the status of the step that
    // failed (nothing is then left behind).
    status_t SetTo(const std::string& path, const Options& options);
    status_t InitCheck() const { return status_; }

    // The temporary, open for reading and writing: write the content and the attributes
    // here. Its attributes go with it when it is renamed.
    BFile& File() { return file_; }
    // Appends all of `size` bytes: B_OK, or the status of the write that failed (a short
    // write on a full file system is B_DEVICE_FULL). A failed write spoils the file:
    // Commit() then answers that status and cancels.
    status_t Write(const void* buffer, size_t size);
    // Marks the content as spoilt by a failure the caller saw on File(): Commit() will
    // answer `status` and cancel.
    void Spoil(status_t status);

    // Flushes the temporary to the disk and renames it over the target. B_OK, or the
    // status of what failed; except for B_FILE_EXISTS with Replace::Never the temporary is
    // then removed and the target left as it was.
    status_t Commit();
    // Commit() under another leaf name in the same directory.
    status_t CommitAs(const std::string& leaf);
    // Removes the temporary; the target stays as it was. Done by the destructor too.
    void Cancel();

    // Removes the named temporaries of the file at `path` that no writer holds any more
    // (every writer holds a lock on its temporary until it commits or cancels), but not one
    // changed in the last minute, which a writer may have made a moment ago and not yet
    // locked. A writer that a crash stopped before it could remove its own leaves them.
    static void RemoveAbandoned(const std::string& path);

    // The file that Commit() replaces (the link's target under FollowToRegularFile), and
    // its directory and leaf.
    const std::string& TargetPath() const { return target_; }
    const std::string& TargetDirectory() const { return directory_; }
    const std::string& TemporaryPath() const { return temporaryPath_; }

private:
    status_t Fail(status_t status);
    status_t CheckTarget(int directory, const std::string& leaf) const;
    // Gives the unnamed temporary a name of its own in the directory, for the rename.
    status_t Name();

    status_t status_ = B_NO_INIT;
    Options options_;
    UniqueFd directoryFd_;
    std::string directory_;
    std::string leaf_;
    std::string target_;
    std::string temporary_;  // leaf name in the directory
    std::string temporaryPath_;
    BFile file_;
    status_t spoilt_ = B_OK;
};

// Letters and digits from the system's random source, for names that nobody can guess.
std::string RandomName(size_t length);
