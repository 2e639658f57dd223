// The search window: eight criterion rows, the player choice, the two "remember" boxes and
// the Play, Playlist, Query, About and Clear buttons.
//
// Built in the application's thread (the form, then the settings record, and on a first
// run the index check), shown by the application, and from then on run in its own thread:
// the buttons' commands get the predicate and the player's signature and go to the
// application, which brackets its work with 'strt' and 'stop'; the 'stop' carries what the
// command did ("status", a string), which the status line under the buttons shows. Quit
// saves the settings and asks the application to quit.
#pragma once

#include <string>

#include "platform/interface/MButton.h"
#include "platform/interface/MCheckBox.h"
#include "platform/interface/MPopup.h"
#include "platform/interface/MStringView.h"
#include "platform/interface/MTextControl.h"
#include "platform/interface/MWindow.h"
#include "query/CriterionTable.h"

class BMenu;

// The window's own commands, beside the search commands of app/Commands.h.
inline constexpr uint32 kMsgAbout = FourCC("abou");
inline constexpr uint32 kMsgClear = FourCC("clea");
inline constexpr uint32 kMsgRememberText = FourCC("rtxt");
inline constexpr uint32 kMsgRememberPopup = FourCC("rpop");
inline constexpr uint32 kMsgCancel = FourCC("canc");

// The About alert.
inline constexpr const char* kAboutTitle = "MP3 Veskal";
inline constexpr const char* kAboutText =
    "MP3 Veskal!\n\n"
    "Finds your MP3 files by their tags and file name, and plays them, writes them into a "
    "playlist on the Desktop, or saves the search as a query.\n\n"
    "Run ostrell to index your music.";
inline constexpr const char* kBrowserSignature = "application/x-vnd.Be-NPOS";

class VK_window : public MWindow {
public:
    VK_window();
    ~VK_window() override;

    void MessageReceived(BMessage* message) override;
    // Saves the settings, asks the application to quit and closes the window.
    void Quit() override;
    // Shows the About alert; "Homepage" opens the homepage in the browser.
    virtual void About();

    void ClearText();
    void ClearPopup();
    void HandlePopup(BMessage* message);

    void MakePredicate(BMessage* command);
    void Append(std::string* predicate, const char* attribute, MTextControl* textField,
                MPopup* popup);
    void UnCase(std::string* value);
    int8 LabelToInt8(const char* label);
    void GetPlayer(BMessage* command);
    bool ExistAllIndex();

    // The controls, for those who drive the window as a user would.
    MTextControl* RowText(query::Row row) const;
    MPopup* RowPopup(query::Row row) const;
    MButton* PlayButton() const { return playButton; }
    MButton* PlaylistButton() const { return playlistButton; }
    MButton* QueryButton() const { return queryButton; }
    MCheckBox* RememberTextBox() const { return rememberTextBox; }
    MCheckBox* RememberPopupBox() const { return rememberPopupBox; }
    MPopup* PlayerPopup() const { return playerPopup; }
    // The line under the buttons that says what the last command did.
    MStringView* StatusLine() const { return statusLine; }
    int8 Player() const { return player; }

private:
    void Restore();

    MView* root;
    MButton* playButton;
    MButton* playlistButton;
    MButton* queryButton;
    MPopup* namePopup;
    MPopup* artistPopup;
    MPopup* titlePopup;
    MPopup* albumPopup;
    MPopup* year1Popup;
    MPopup* year2Popup;
    MPopup* commentPopup;
    MPopup* genrePopup;
    MTextControl* nameText;
    MTextControl* artistText;
    MTextControl* titleText;
    MTextControl* albumText;
    MTextControl* year1Text;
    MTextControl* year2Text;
    MTextControl* commentText;
    MTextControl* genreText;
    MCheckBox* rememberTextBox;
    MCheckBox* rememberPopupBox;
    BMenu* playerMenu;
    MPopup* playerPopup;
    int8 player;
    bool rememberText;
    bool rememberPopup;
    MStringView* statusLine;
};
