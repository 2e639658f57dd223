/*
 * Carries out the window's actions on files and puts the outcome in words. Playing and adding to a
 * playlist both ask ChosenPlayer first, which reads the stored settings anew each time, so a
 * changed choice counts from the next action on. Both return a status beside the words. Showing a
 * file in its folder is asynchronous where the session bus is there, and falls back to opening the
 * folder, so its outcome comes through a callback instead.
 */
#include "veskal-query/FileActions.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QUrl>
#include <mutex>

#include "delivery/PlayerTable.h"
#include "delivery/PlaylistWriter.h"
#include "delivery/RefList.h"
#include "delivery/SearchCommand.h"
#include "platform/app/Roster.h"
#include "platform/storage/files/Entry.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"
#include "settings/SettingsFile.h"
#include "settings/SettingsRecord.h"

namespace veskal_query {
namespace {

std::string Files(size_t count) {
    return count == 1 ? "1 file" : std::to_string(count) + " files";
}

void OpenFolder(const std::string& path, const std::function<void(const std::string&)>& done) {
    const size_t slash = path.rfind('/');
    // A file directly below the root, such as "/a.mp3", has its only slash at 0; cutting there
    // would leave an empty path.
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    entry_ref ref;
    status_t status = BEntry(folder.c_str()).GetRef(&ref);
    if (status == B_OK) {
        status = be_roster->Launch(&ref);
    }
    done(status == B_OK ? std::string()
                        : "Cannot open the folder " + folder + ": " + StatusText(status));
}

}  // namespace

std::string ChosenPlayer() {
    // The players stand for what they do in mp3veskal: the user's default application for
    // audio/mpeg where roster.conf names none.
    static std::once_flag registered;
    // Done once in the process, however often and from whichever thread this is called.
    std::call_once(registered, delivery::RegisterPlayerDefaults);
    BMessage stored;
    settings::ReadRecord(&stored);
    const settings::SettingsRecord record = settings::Decode(stored);
    const delivery::PlayerRow* row =
        delivery::PlayerAt(record.player.value_or(delivery::kDefaultPlayer));
    // A stored player that has no row in the table counts as none stored; without this the next
    // line would read through null.
    if (row == nullptr) {
        row = delivery::PlayerAt(delivery::kDefaultPlayer);
    }
    return row->signature;
}

status_t PlayFiles(const std::vector<entry_ref>& files, std::string* said) {
    if (files.empty()) {
        *said = "Nothing to play";
        return B_ENTRY_NOT_FOUND;
    }
    const std::string player = ChosenPlayer();
    const status_t status = be_roster->LaunchRefs(
        player.c_str(), files.size(), [&files](size_t i) -> const entry_ref& { return files[i]; });
    // Used for the message only: a player without a known name is still launched, and called "the
    // player".
    std::string name = be_roster->AppName(player.c_str());
    if (name.empty()) {
        name = "the player";
    }
    *said = status == B_OK ? "Playing " + Files(files.size()) + " in " + name
                           : "Cannot start " + name + ": " + StatusText(status);
    return status;
}

status_t AddToPlaylist(const std::vector<entry_ref>& files, std::string* said) {
    BMessage command;
    // The player travels in the command message, beside the list of files, so that List knows
    // whose playlist to write.
    command.AddString(delivery::kPlayerSignatureField, ChosenPlayer());
    delivery::RefList list;
    for (const entry_ref& ref : files) {
        list.Append(ref);
    }
    const delivery::ListResult result = delivery::List(command, list);
    switch (result.kind) {
        case delivery::ListResult::Kind::NothingFound:
            *said = "Nothing to add";
            return B_ENTRY_NOT_FOUND;
        case delivery::ListResult::Kind::NotCreated:
            *said = "The playlist could not be written: " + StatusText(result.status);
            return result.status;
        case delivery::ListResult::Kind::Written:
            break;
    }
    *said = Files(result.files) + " in the playlist \"" + result.name + "\" on the Desktop";
    return B_OK;
}

void ShowInFolder(const std::string& path, std::function<void(const std::string&)> done) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // Without a bus, done is called before this function returns; callers must be ready for
        // both orders.
        OpenFolder(path, done);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1",
                                                       "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    const QByteArray bytes(path.data(), qsizetype(path.size()));
    call << QStringList{QString::fromLatin1("file://" + bytes.toPercentEncoding("/"))} << QString();
    // Waits at most 5000 milliseconds for the answer, without blocking the window; running out of
    // time counts as an error below.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    // The path and done are captured by value, since this function has returned by the time the
    // answer comes.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                     [watcher, path, done = std::move(done)] {
                         // The watcher is still emitting its signal here, so it is deleted later
                         // from the event loop and not at once.
                         watcher->deleteLater();
                         if (watcher->isError()) {
                             OpenFolder(path, done);  // no file manager answers on the bus
                         } else {
                             done({});
                         }
                     });
}

}  // namespace veskal_query
