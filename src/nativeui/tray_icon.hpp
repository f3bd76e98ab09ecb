#pragma once

// An icon in the notification area with its menu. The menu is a model kept
// here (titles, tooltips, enabled and hidden states, separators, sub-items,
// click handlers) and safe to change from any thread; the platform shows it.
// On Windows that is a notification-area icon with a pop-up menu; elsewhere
// the icon is headless: the model is all there is, and tests (or a person's
// stand-in) read it and click its items.
//
//   auto icon = NewSystemTrayIcon();
//   icon->Run([&] {                        // on the icon's thread, once it exists
//       int quit = icon->AddItem("Salir", "");
//       icon->OnClick(quit, [&] { icon->Quit(); });
//   });                                    // returns after Quit

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qv::nativeui {

// The two pictures of the icon.
enum class TrayImage { Stopped, Running };

// The bytes of an image in the Windows icon format, built into the program.
std::string_view TrayImageICO(TrayImage image);

// One picture of an icon file: its width (= height) in pixels, its colour
// depth and its bytes (a PNG stream, or a device-independent bitmap).
struct IconPicture {
    int size = 0;
    int bitsPerPixel = 0;
    std::string_view bytes;
    bool IsPNG() const { return bytes.starts_with("\x89PNG\r\n\x1a\n"); }
};

// The pictures of an icon file, in the order of its directory. Throws
// base::Error for a file that is not an icon or whose entries lie outside it.
std::vector<IconPicture> ParseICO(std::string_view ico);

class TrayIcon {
public:
    struct Item {
        std::string title;
        std::string tooltip;
        bool enabled = true;
        bool hidden = false;
        bool separator = false;
        int parent = -1;  // the item this one is a sub-item of, or -1
    };
    struct State {
        TrayImage image = TrayImage::Stopped;
        std::string tooltip;
        std::vector<Item> items;  // indexed by item id
        bool ready = false;       // onReady has run
        bool quit = false;        // Quit was called
    };

    TrayIcon() = default;
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;
    virtual ~TrayIcon() = default;

    // Shows the icon and runs its loop on this thread: `onReady` is called
    // once the icon exists; returns after Quit. Throws base::Error when the
    // icon cannot be made.
    virtual void Run(const std::function<void()>& onReady) = 0;

    // Ends Run; from any thread, before or during Run.
    virtual void Quit();

    // The menu, top to bottom in the order of adding. Ids are never reused.
    int AddItem(std::string title, std::string tooltip);
    int AddSubItem(int parent, std::string title, std::string tooltip);
    void AddSeparator();
    void SetTitle(int id, std::string title);
    void SetItemTooltip(int id, std::string tooltip);
    void SetEnabled(int id, bool enabled);
    void SetHidden(int id, bool hidden);
    // Runs on the icon's thread for each click; it must not block.
    void OnClick(int id, std::function<void()> handler);

    void SetImage(TrayImage image);
    void SetTooltip(std::string tooltip);

    State Snapshot() const;

    // A click on item `id`, as the menu delivers it: ignored for a separator,
    // an item that is disabled or hidden, or one under a disabled or hidden
    // parent. Answers whether a handler ran.
    bool Click(int id);

    // Waits until `pred` holds for the state (checked at every change); false
    // when `timeout` passes first. For tests and stand-ins.
    bool WaitFor(const std::function<bool(const State&)>& pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

protected:
    // Called after every change of the state, outside the lock.
    virtual void Changed() {}
    // Marks the icon ready (and wakes WaitFor).
    void setReady();
    // Blocks until Quit was called.
    void waitForQuit();

private:
    template <class F>
    void update(F&& change);

    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    State state_;
    std::vector<std::function<void()>> handlers_;
};

// An icon with no picture on any screen: Run calls onReady and waits for Quit.
class HeadlessTrayIcon final : public TrayIcon {
public:
    void Run(const std::function<void()>& onReady) override;
};

// The notification-area icon on Windows; a HeadlessTrayIcon elsewhere.
std::unique_ptr<TrayIcon> NewSystemTrayIcon();

}  // namespace qv::nativeui
