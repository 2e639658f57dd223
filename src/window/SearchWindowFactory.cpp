// The program's search window on the Qt display: the factory that VK_app builds its window
// with. The display starts with the first window and lives as long as the factory, which
// the application keeps to its end.
#include <cstdio>
#include <memory>
#include <string>

#include "app/WindowFactory.h"
#include "platform/app/Display.h"
#include "platform/display/QtDisplay.h"
#include "settings/InstalledFiles.h"
#include "window/VK_window.h"

namespace {

class SearchWindowFactory final : public WindowFactory {
public:
    ~SearchWindowFactory() override {
        if (display_) {
            SetCurrentWindowDisplay(nullptr);
            SetCurrentDisplay(nullptr);
        }
    }

    BLooper* Create() override {
        if (!display_) {
            std::string error;
            // mp3veskal.desktop names the window class and the icon.
            const DisplayIdentity identity{"MP3 Veskal", "mp3veskal", "mp3veskal",
                                           settings::IconFiles()};
            display_ = QtDisplay::Start(identity, &error);
            if (!display_) {
                std::fprintf(stderr, "mp3veskal: %s\n", error.c_str());
                return nullptr;
            }
            // The first-run alert of the window's constructor already needs it.
            SetCurrentDisplay(display_.get());
            SetCurrentWindowDisplay(display_.get());
        }
        return new VK_window;
    }

    void Show(BLooper* window) override { static_cast<VK_window*>(window)->Show(); }

private:
    std::unique_ptr<QtDisplay> display_;
};

}  // namespace

std::unique_ptr<WindowFactory> MakeSearchWindowFactory() {
    return std::make_unique<SearchWindowFactory>();
}
