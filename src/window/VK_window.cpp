/*
 * Builds the search form, fills it from the stored settings, turns its buttons into commands for
 * the application and stores the form again at quit. The constructor makes, lays out and attaches
 * the controls before Restore puts values into them. From then on the controls hold the search:
 * Play, Playlist and Query read the texts and marked operators afresh, add the predicate and the
 * player to the message they came in, and post it on. Restoring, clearing, querying and saving all
 * loop over query::kCriteria and reach the controls through RowText and RowPopup, so a new row
 * must be known to the table and to both lookups. The chosen player is kept as an index into
 * delivery::kPlayers, which the menu's messages change.
 */
#include "window/VK_window.h"

#include "app/Commands.h"
#include "delivery/PlayerTable.h"
#include "diag/Trace.h"
#include "platform/app/Alert.h"
#include "platform/app/Application.h"
#include "platform/app/Roster.h"
#include "platform/interface/DivideSame.h"
#include "platform/interface/MGroup.h"
#include "platform/interface/MStringView.h"
#include "platform/interface/Menu.h"
#include "platform/interface/Space.h"
#include "platform/storage/files/Entry.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"
#include "query/OperatorCodes.h"
#include "query/PredicateBuilder.h"
#include "settings/Homepage.h"
#include "settings/IndexCheck.h"
#include "settings/SettingsFile.h"
#include "settings/SettingsRecord.h"

namespace {

using query::Row;

constexpr minimax kButtonSize(-1, -1, 1000000, 1000000, 1.0f);
constexpr minimax kLabelSize(10, 10, 65536, 65536, 1.0f);
constexpr minimax kColumn(-1, -1, -1, -1, 1.0f);
// Differs from kColumn only in the first value, 170, which sets the text column apart from the
// label and operator columns beside it.
constexpr minimax kTextColumn(170, -1, -1, -1, 1.0f);

// Takes the popup's choice from the mark in its menu. With no item marked it still gives a string,
// not null, so MakePredicate, Append and Quit can pass the result on unchecked.
const char* MarkedLabel(const MPopup* popup) {
    const BMenuItem* item = popup->Menu()->FindMarked();
    return item != nullptr ? item->Label() : "";
}

// The popup sends its row's own message code to the window, where MessageReceived finds it again
// in query::kCriteria. Its visible label is only blanks, so the accessible name is put together
// from the row's label.
MPopup* OperatorPopup(Row row, BLooper* window) {
    const query::Criterion& criterion = query::CriterionOf(row);
    auto* popup = new MPopup("  ", new BMessage(criterion.popupMessage), window,
                             query::Operators(criterion.operators));
    popup->SetAccessibleName(std::string(criterion.label) + " operator");
    return popup;
}

// The field carries no label of its own, because RowLabel puts that in a separate column. The
// accessible name ties the two together for a screen reader.
MTextControl* TextField(Row row) {
    auto* field = new MTextControl("", "");
    field->SetAccessibleName(query::CriterionOf(row).label);
    return field;
}

MStringView* RowLabel(Row row) {
    return new MStringView(query::CriterionOf(row).label, B_ALIGN_LEFT, kLabelSize);
}

}  // namespace

// The frame starts at 100, 100, the same point as settings::kDefaultWindowLocation, so Restore
// need not move the window when no position is stored. The two must stay equal.
VK_window::VK_window()
    : MWindow(BRect(100, 100, 101, 101), "MP3 Veskal", B_TITLED_WINDOW, B_NOT_ZOOMABLE,
              B_CURRENT_WORKSPACE),
      player(delivery::kDefaultPlayer),
      rememberText(true),
      rememberPopup(true) {
    playButton = new MButton("Play", kMsgPlay, kButtonSize);
    playlistButton = new MButton("Playlist", kMsgList, kButtonSize);
    queryButton = new MButton("Query", kMsgQuery, kButtonSize);
    auto* aboutButton = new MButton("About", kMsgAbout, kButtonSize);
    // Both boxes show the same word, so only their accessible names tell them apart. They start
    // off here, and Restore sets them to the stored flags.
    rememberPopupBox = new MCheckBox("remember", kMsgRememberPopup, false);
    rememberPopupBox->SetAccessibleName("remember operators");
    rememberTextBox = new MCheckBox("remember", kMsgRememberText, false);
    rememberTextBox->SetAccessibleName("remember texts");
    // Left without items here; Restore fills its menu from delivery::kPlayers and marks the stored
    // choice.
    playerPopup = new MPopup("  ");
    playerPopup->SetAccessibleName("Player");
    auto* clearButton = new MButton("Clear", kMsgClear, kButtonSize);
    auto* clearSpace = new Space(minimax(5, -1, -1, -1, 1.0f));

    // Bottom row first, as the form has always been built.
    year2Popup = OperatorPopup(Row::Year2, this);
    year1Popup = OperatorPopup(Row::Year1, this);
    genrePopup = OperatorPopup(Row::Genre, this);
    commentPopup = OperatorPopup(Row::Comment, this);
    albumPopup = OperatorPopup(Row::Album, this);
    titlePopup = OperatorPopup(Row::Title, this);
    artistPopup = OperatorPopup(Row::Artist, this);
    namePopup = OperatorPopup(Row::Name, this);
    year2Text = TextField(Row::Year2);
    year1Text = TextField(Row::Year1);
    genreText = TextField(Row::Genre);
    commentText = TextField(Row::Comment);
    albumText = TextField(Row::Album);
    titleText = TextField(Row::Title);
    artistText = TextField(Row::Artist);
    nameText = TextField(Row::Name);
    auto* year2Label = RowLabel(Row::Year2);
    auto* year1Label = RowLabel(Row::Year1);
    auto* genreLabel = RowLabel(Row::Genre);
    auto* commentLabel = RowLabel(Row::Comment);
    auto* albumLabel = RowLabel(Row::Album);
    auto* titleLabel = RowLabel(Row::Title);
    auto* artistLabel = RowLabel(Row::Artist);
    auto* nameLabel = RowLabel(Row::Name);
    auto* margin = new Space(minimax(7, -1, -1, -1, 1.0f));

    // The null closes the list of controls, here and in the other groups, and has to stay last.
    auto* buttonRow = new HGroup(aboutButton, queryButton, playlistButton, playButton, nullptr);
    auto* clearRow = new HGroup(clearSpace, clearButton, playerPopup, rememberTextBox,
                                rememberPopupBox, nullptr);
    // Four columns: margin, labels, texts, operators. The last three list the rows in the same
    // order, which is what puts a label beside its own text and operator. A row added or moved in
    // one must be added or moved in all three.
    auto* form = new HGroup(kColumn, new VGroup(kColumn, margin, nullptr),
                            new VGroup(kColumn, nameLabel, artistLabel, titleLabel, albumLabel,
                                       commentLabel, genreLabel, year1Label, year2Label, nullptr),
                            new VGroup(kTextColumn, nameText, artistText, titleText, albumText,
                                       commentText, genreText, year1Text, year2Text, nullptr),
                            new VGroup(kColumn, namePopup, artistPopup, titlePopup, albumPopup,
                                       commentPopup, genrePopup, year1Popup, year2Popup, nullptr),
                            nullptr);
    // Below the form as it has always been: the line that says what the last command did.
    statusLine = new MStringView("", B_ALIGN_LEFT, minimax(-1, -1, 65536, 65536, 1.0f));
    statusLine->SetWrapping(true);
    statusLine->SetAccessibleName("Status");
    root = new VGroup(form, clearRow, buttonRow, statusLine, nullptr);

    // root is held as an MView while AddChild takes a BView, so the cast looks up the BView of the
    // same object at run time.
    AddChild(dynamic_cast<BView*>(root));
    DivideSame(root, namePopup, artistPopup, titlePopup, albumPopup, year1Popup, year2Popup,
               commentPopup, genrePopup, nullptr);

    // Must come after every control is made, since it uses the boxes, popups, texts and buttons
    // without checking for null.
    Restore();

    artistText->MakeFocus(true);
    playButton->MakeDefault(true);
}

VK_window::~VK_window() = default;

// Applies the settings record to the finished form, field by field, with a default for whatever is
// missing. Only a file that does not open starts the index check; a missing directory does not
// count as a first run.
void VK_window::Restore() {
    BMessage stored;
    switch (settings::ReadRecord(&stored)) {
        case settings::ReadResult::NoFile:
            settings::CheckIndexesOnFirstRun();
            break;
        case settings::ReadResult::NoDirectory:
        case settings::ReadResult::Read:
            break;
    }
    // Decoding runs in all three cases. When nothing was read, the message is empty, every field
    // counts as missing, and the defaults below fill the form.
    const settings::SettingsRecord record = settings::Decode(stored);

    if (record.winloc) {
        MoveTo(*record.winloc);
    }
    rememberText = record.rememberText.value_or(true);
    diag::trace::RememberFlag(settings::kRememberTextField, record.rememberText.has_value(),
                              rememberText);
    rememberPopup = record.rememberPopup.value_or(true);
    diag::trace::RememberFlag(settings::kRememberPopupField, record.rememberPopup.has_value(),
                              rememberPopup);
    // From here on the boxes carry the choice: Quit reads their values, not the two flags.
    rememberTextBox->SetValue(rememberText ? B_CONTROL_ON : B_CONTROL_OFF);
    rememberPopupBox->SetValue(rememberPopup ? B_CONTROL_ON : B_CONTROL_OFF);
    player = record.player.value_or(delivery::kDefaultPlayer);

    playerMenu = playerPopup->Menu();
    playerMenu->SetLabelFromMarked(true);
    // The stored player is a position in this table: a stored 2 marks the third item. Reordering
    // kPlayers would therefore make existing settings files choose another player.
    for (size_t i = 0; i < delivery::kPlayers.size(); ++i) {
        const delivery::PlayerRow& row = delivery::kPlayers[i];
        auto* item = new BMenuItem(row.label, new BMessage(row.menuMessage), 0, 0);
        playerMenu->AddItem(item);
        if (int8(i) == player) {
            item->SetMarked(true);
        }
    }
    if (const delivery::PlayerRow* row = delivery::PlayerAt(player); row && !row->playlistButton) {
        playlistButton->SetEnabled(false);
    }

    // Each row falls back on its own, so one damaged code costs that row's operator and leaves the
    // others as stored. With the flag off, the stored codes are ignored and every popup gets its
    // default.
    if (rememberPopup) {
        for (const query::Criterion& row : query::kCriteria) {
            RowPopup(row.row)->SetActive(record.codes[size_t(row.row)].value_or(row.defaultCode),
                                         true);
        }
        for (const query::Criterion& row : query::kCriteria) {
            diag::trace::OperatorCode(row.name,
                                      record.codes[size_t(row.row)].value_or(row.defaultCode));
        }
    } else {
        ClearPopup();
    }
    if (rememberText) {
        for (const query::Criterion& row : query::kCriteria) {
            // A row without a stored text keeps the field as the constructor made it.
            if (const auto& text = record.texts[size_t(row.row)]) {
                RowText(row.row)->SetText(text->c_str());
            }
        }
    }
}

// Callers use the result without a check, so every row in query::kCriteria needs a case here. The
// switch has no default, which lets a compiler warn about a row left out; the null return is for
// values outside the enumeration.
MTextControl* VK_window::RowText(Row row) const {
    switch (row) {
        case Row::Name:
            return nameText;
        case Row::Artist:
            return artistText;
        case Row::Title:
            return titleText;
        case Row::Album:
            return albumText;
        case Row::Year1:
            return year1Text;
        case Row::Year2:
            return year2Text;
        case Row::Comment:
            return commentText;
        case Row::Genre:
            return genreText;
    }
    return nullptr;
}

// The operator counterpart of RowText, under the same rule: MarkedLabel and the SetActive calls
// use the result unchecked.
MPopup* VK_window::RowPopup(Row row) const {
    switch (row) {
        case Row::Name:
            return namePopup;
        case Row::Artist:
            return artistPopup;
        case Row::Title:
            return titlePopup;
        case Row::Album:
            return albumPopup;
        case Row::Year1:
            return year1Popup;
        case Row::Year2:
            return year2Popup;
        case Row::Comment:
            return commentPopup;
        case Row::Genre:
            return genrePopup;
    }
    return nullptr;
}

void VK_window::MessageReceived(BMessage* message) {
    switch (message->what) {
        case kMsgPlay:
        case kMsgList:
        case kMsgQuery:
            // The button's own message is completed and passed on, so its code still tells the
            // application which of the three commands was meant. Both fields must be in it before
            // it is posted.
            MakePredicate(message);
            GetPlayer(message);
            if (be_app != nullptr) {
                be_app->PostMessage(message);
            }
            break;
        case kMsgAbout:
            About();
            break;
        case kMsgClear:
            ClearText();
            ClearPopup();
            break;
        // Play and Playlist stay disabled until kMsgStop arrives; Query, About and Clear remain
        // usable meanwhile.
        case kMsgStart:
            playButton->SetEnabled(false);
            playlistButton->SetEnabled(false);
            break;
        case kMsgStop: {
            playButton->SetEnabled(true);
            // Playlist follows the chosen player, as choosing the player makes it: a player
            // without playlists has none to write.
            const delivery::PlayerRow* row = delivery::PlayerAt(player);
            playlistButton->SetEnabled(row == nullptr || row->playlistButton);
            std::string status;
            // Without a status in the message, the line keeps its earlier text.
            if (message->FindString(kStatusField, &status) == B_OK) {
                statusLine->SetText(status.c_str());
            }
            break;
        }
        case kMsgCancel:
            Quit();
            break;
        case B_SILENT_RELAUNCH:
            Activate();
            break;
        default:
            // Player and operator codes come from tables, so they are searched for here instead of
            // having cases of their own. The index found is the same number that Restore compares
            // and Quit stores.
            for (size_t i = 0; i < delivery::kPlayers.size(); ++i) {
                if (message->what == delivery::kPlayers[i].menuMessage) {
                    player = int8(i);
                    // The message may come from another program rather than the menu: the
                    // popup shows the player that Play will use either way.
                    if (BMenuItem* item = playerMenu->ItemAt(int32(i)); item && !item->IsMarked()) {
                        item->SetMarked(true);
                    }
                    playlistButton->SetEnabled(delivery::kPlayers[i].playlistButton);
                    return;
                }
            }
            for (const query::Criterion& row : query::kCriteria) {
                if (message->what == row.popupMessage) {
                    HandlePopup(message);
                    return;
                }
            }
            // The remember boxes and anything unknown change nothing.
            break;
    }
}

// Reads the whole form into a record, saves it, then ends the application and the window. The base
// class's Quit comes last because the controls must still exist while they are read.
void VK_window::Quit() {
    settings::SettingsRecord record;
    record.winloc = Frame().LeftTop();
    record.player = player;
    record.rememberText = rememberTextBox->Value() == B_CONTROL_ON;
    record.rememberPopup = rememberPopupBox->Value() == B_CONTROL_ON;
    // Texts and operators are stored even when their boxes are off; the boxes decide at the next
    // start whether Restore uses them. Encode needs every field present: four single ones, eight
    // texts and eight codes make the twenty.
    for (const query::Criterion& row : query::kCriteria) {
        record.texts[size_t(row.row)] = RowText(row.row)->Text();
    }
    for (const query::Criterion& row : query::kCriteria) {
        // Turns the marked label back into the code that Restore hands to SetActive. The check
        // against the row's menu matters because Decode treats a code outside it as missing.
        const int8 code = LabelToInt8(MarkedLabel(RowPopup(row.row)));
        // A popup with no marked choice stores its row's default.
        record.codes[size_t(row.row)] =
            settings::IsOperatorCode(row.row, code) ? code : row.defaultCode;
    }
    diag::trace::Artist(MarkedLabel(artistPopup));
    // Silent: a settings directory that cannot be written loses this run's settings, and
    // the window closes all the same.
    settings::WriteRecord(settings::Encode(record));

    if (be_app != nullptr) {
        be_app->PostMessage(B_QUIT_REQUESTED);
    }
    MWindow::Quit();
}

// Tries two ways to the homepage: the browser first, then the local file behind the address. The
// status line changes only when neither works.
void VK_window::About() {
    auto* alert = new BAlert(kAboutTitle, kAboutText, "Homepage", "Godspeed", nullptr,
                             B_WIDTH_AS_USUAL, B_INFO_ALERT);
    // Escape and the close box mean "Godspeed": close it, nothing more.
    alert->SetShortcut(1, B_ESCAPE);
    // Go gives the index of the button pressed: 0 is "Homepage", 1 is "Godspeed".
    if (alert->Go() != 0) {
        return;
    }
    const std::string address = settings::HomepageAddress();
    BMessage argv(B_ARGV_RECEIVED);
    argv.AddString("argv", "NetPositive");
    argv.AddString("argv", address);
    // Has to equal the number of "argv" strings added above: the program's name and the address
    // make 2.
    argv.AddInt32("argc", 2);
    const status_t browser = be_roster->Launch(kBrowserSignature, &argv, nullptr);
    if (browser == B_OK) {
        return;
    }
    // Many desktops set no application for https links but one for HTML files: a local
    // homepage (the installed manual) opens with that.
    const std::string file = settings::HomepageFile(address);
    // With no local file to fall back on, the browser's failure is the one to report.
    if (file.empty()) {
        beep();
        statusLine->SetText(("The homepage could not be opened: " +
                             be_roster->FailureText(kBrowserSignature, browser))
                                .c_str());
        return;
    }
    entry_ref ref;
    // The false keeps a symbolic link from being followed, so the reference names the path as
    // given.
    status_t opened = BEntry(file.c_str(), false).GetRef(&ref);
    if (opened == B_OK) {
        opened = be_roster->Launch(&ref);
    }
    if (opened == B_OK) {
        return;
    }
    beep();
    // These two codes mean that no program is set for the file, which the user can mend, so the
    // text names the types to set. Any other failure names the file and the status.
    const bool noApplication =
        opened == B_LAUNCH_FAILED_NO_PREFERRED_APP || opened == B_LAUNCH_FAILED_APP_NOT_FOUND;
    statusLine->SetText((noApplication
                             ? "The manual could not be opened: no application is set to open "
                               "https links (x-scheme-handler/https) or HTML files (text/html)"
                             : "The manual " + file + " could not be opened: " + StatusText(opened))
                            .c_str());
}

// Serves the Clear button together with ClearPopup; the player and the remember boxes keep their
// values.
void VK_window::ClearText() {
    for (const query::Criterion& row : query::kCriteria) {
        RowText(row.row)->SetText("");
    }
}

// Resets each operator to its own row's default, for the Clear button and for a start without
// remembered operators.
void VK_window::ClearPopup() {
    for (const query::Criterion& row : query::kCriteria) {
        RowPopup(row.row)->SetActive(row.defaultCode, true);
    }
}

// A new operator needs no action: the menu's mark is the only record of it, and MakePredicate and
// Quit read that when they need it.
void VK_window::HandlePopup(BMessage*) {}

// Collects each row's text and operator, the latter as the label shown and not as a code, and
// leaves building the expression to the query module.
void VK_window::MakePredicate(BMessage* command) {
    query::Form form;
    for (const query::Criterion& row : query::kCriteria) {
        form[row.row] = {RowText(row.row)->Text(), MarkedLabel(RowPopup(row.row))};
    }
    command->AddString(delivery::kPredicateField, query::MakePredicate(form));
}

// Adds a single row to a predicate, reading the text and the marked label from the controls given,
// not from the window's own rows.
void VK_window::Append(std::string* predicate, const char* attribute, MTextControl* textField,
                       MPopup* popup) {
    query::Append(predicate, attribute, textField->Text(), MarkedLabel(popup));
}

void VK_window::UnCase(std::string* value) {
    query::UnCase(value);
}

int8 VK_window::LabelToInt8(const char* label) {
    return query::LabelToInt8(label);
}

// Passes on the current index, so the command uses the player chosen at the moment the button's
// message is handled.
void VK_window::GetPlayer(BMessage* command) {
    delivery::GetPlayer(player, command);
}

bool VK_window::ExistAllIndex() {
    return settings::ExistAllIndex();
}
