/*
 * Keeps the tray menu as a list of items plus icon state behind one mutex, and reads the pictures
 * of icon files. Setters go through update, which changes the state under the lock, then wakes
 * waiters and tells the platform class through Changed. An item's id is its index in both the item
 * list and handlers_, so the two must grow together. Clicks come back through Click, which checks
 * the model before running a handler.
 */
#include "nativeui/tray_icon.hpp"

#include <cstdint>
#include <utility>

#include "base/errors.hpp"
#include "base/format.hpp"
#include "embedded/tray_icons_fs.hpp"

namespace qv::nativeui {

std::string_view TrayImageICO(TrayImage image) {
    const auto& files = TrayIconsFS();
    auto bytes = files.Read(image == TrayImage::Running ? "running.ico" : "stopped.ico");
    // A missing file gives an empty view, which ParseICO rejects as too short.
    return bytes ? *bytes : std::string_view();
}

namespace {

// The caller must have checked that the bytes exist, and width may be at most 4. The cast to
// unsigned char stops bytes from 0x80 up from being sign-extended. The bytes 00 01 give 256.
uint32_t littleEndian(std::string_view bytes, size_t at, size_t width) {
    uint32_t v = 0;
    for (size_t i = 0; i < width; ++i)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return v;
}

}  // namespace

std::vector<IconPicture> ParseICO(std::string_view ico) {
    // Directory: reserved 0, type 1 (icon), count; then 16 bytes per picture.
    if (ico.size() < 6 || littleEndian(ico, 0, 2) != 0 || littleEndian(ico, 2, 2) != 1) {
        throw base::Error("no es un archivo de icono");
    }
    const size_t count = littleEndian(ico, 4, 2);
    if (ico.size() < 6 + 16 * count) throw base::Error("icono: el directorio está cortado");
    std::vector<IconPicture> out;
    for (size_t i = 0; i < count; ++i) {
        const size_t entry = 6 + 16 * i;
        const uint32_t width = littleEndian(ico, entry, 1);
        const uint32_t length = littleEndian(ico, entry + 8, 4);
        const uint32_t offset = littleEndian(ico, entry + 12, 4);
        // Written as a subtraction because offset + length could wrap around in 32 bits and pass
        // the check.
        if (offset > ico.size() || length > ico.size() - offset) {
            throw base::Errorf("icono: la imagen %d queda fuera del archivo", i);
        }
        // The width is one byte, so 256 is stored as 0. The picture's bytes are a view into ico,
        // which must outlive the result.
        out.push_back(IconPicture{.size = width == 0 ? 256 : static_cast<int>(width),
                                  .bitsPerPixel = static_cast<int>(littleEndian(ico, entry + 6, 2)),
                                  .bytes = ico.substr(offset, length)});
    }
    return out;
}

// Changed runs after the lock is released because an override may call Snapshot, which takes the
// same non-recursive mutex. If change throws, nobody is notified.
template <class F>
void TrayIcon::update(F&& change) {
    {
        std::lock_guard lock(mu_);
        change(state_);
    }
    changed_.notify_all();
    Changed();
}

void TrayIcon::Quit() {
    update([](State& s) { s.quit = true; });
}

void TrayIcon::setReady() {
    update([](State& s) { s.ready = true; });
}

void TrayIcon::waitForQuit() {
    std::unique_lock lock(mu_);
    // The flag stays set, so a Quit made before this wait ends it at once.
    changed_.wait(lock, [&] { return state_.quit; });
}

int TrayIcon::AddItem(std::string title, std::string tooltip) {
    return AddSubItem(-1, std::move(title), std::move(tooltip));
}

int TrayIcon::AddSubItem(int parent, std::string title, std::string tooltip) {
    int id = 0;
    update([&](State& s) {
        // A parent must already exist, so its id is lower than the new one and Click's walk
        // upwards ends. The signed comparison lets -1, a top-level item, through.
        if (parent >= static_cast<int>(s.items.size()))
            throw base::Errorf("bandeja: no hay elemento %d", parent);
        id = static_cast<int>(s.items.size());
        s.items.push_back(Item{.title = std::move(title), .tooltip = std::move(tooltip), .parent = parent});
        handlers_.emplace_back();
    });
    return id;
}

void TrayIcon::AddSeparator() {
    update([&](State& s) {
        s.items.push_back(Item{.enabled = false, .separator = true});
        // The separator gets an unused handler slot to keep later ids aligned.
        handlers_.emplace_back();
    });
}

namespace {

TrayIcon::Item& itemAt(TrayIcon::State& s, int id) {
    if (id < 0 || id >= static_cast<int>(s.items.size()))
        throw base::Errorf("bandeja: no hay elemento %d", id);
    return s.items[static_cast<size_t>(id)];
}

}  // namespace

void TrayIcon::SetTitle(int id, std::string title) {
    update([&](State& s) { itemAt(s, id).title = std::move(title); });
}

void TrayIcon::SetItemTooltip(int id, std::string tooltip) {
    update([&](State& s) { itemAt(s, id).tooltip = std::move(tooltip); });
}

void TrayIcon::SetEnabled(int id, bool enabled) {
    update([&](State& s) { itemAt(s, id).enabled = enabled; });
}

void TrayIcon::SetHidden(int id, bool hidden) {
    update([&](State& s) { itemAt(s, id).hidden = hidden; });
}

void TrayIcon::OnClick(int id, std::function<void()> handler) {
    std::lock_guard lock(mu_);
    // Called only for its check: it throws on an unknown id before handlers_ is indexed.
    itemAt(state_, id);
    handlers_[static_cast<size_t>(id)] = std::move(handler);
}

void TrayIcon::SetImage(TrayImage image) {
    update([&](State& s) { s.image = image; });
}

void TrayIcon::SetTooltip(std::string tooltip) {
    update([&](State& s) { s.tooltip = std::move(tooltip); });
}

TrayIcon::State TrayIcon::Snapshot() const {
    std::lock_guard lock(mu_);
    return state_;
}

bool TrayIcon::Click(int id) {
    std::function<void()> handler;
    {
        std::lock_guard lock(mu_);
        // Climbs from the item through its parents; one disabled or hidden level refuses the
        // click.
        for (int at = id; at >= 0;) {
            if (at >= static_cast<int>(state_.items.size())) return false;
            const Item& item = state_.items[static_cast<size_t>(at)];
            if (item.separator || !item.enabled || item.hidden) return false;
            at = item.parent;
        }
        handler = handlers_[static_cast<size_t>(id)];
    }
    if (!handler) return false;
    // Runs a copy outside the lock, so the handler may change the menu or call Quit without
    // deadlocking.
    handler();
    return true;
}

bool TrayIcon::WaitFor(const std::function<bool(const State&)>& pred,
                       std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    // pred runs with the lock held, so it must use only the state it is given and not call the
    // icon's methods.
    return changed_.wait_for(lock, timeout, [&] { return pred(state_); });
}

void HeadlessTrayIcon::Run(const std::function<void()>& onReady) {
    // Ready is set only after onReady returns, so whoever waits for it sees the finished menu.
    onReady();
    setReady();
    waitForQuit();
}

#ifndef _WIN32
std::unique_ptr<TrayIcon> NewSystemTrayIcon() {
    return std::make_unique<HeadlessTrayIcon>();
}
#endif

}  // namespace qv::nativeui
