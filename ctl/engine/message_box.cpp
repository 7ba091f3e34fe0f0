/*
 * Every box goes through ShowMessageBox, which either hands it to a test hook or shows a modal
 * Win32 box owned by the current owner window. The hook and owner are process-wide and guarded by
 * one mutex; each call copies both under the lock and uses the copies afterwards, so a box already
 * up keeps the hook and owner it started with.
 */
#include "message_box.h"

#include <mutex>

namespace pta {

namespace {

std::mutex g_lock;
MessageBoxHook g_hook;
HWND g_owner = nullptr;

bool IsAscii(const std::string& text)
{
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

std::wstring Wide(const std::string& utf8)
{
    // Passing -1 counts the terminating zero, so for "ab" chars is 3; the zero is written and then
    // cut off by the resize to 2. A failed conversion yields an empty text.
    const int chars = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    if (chars <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(chars), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &wide[0], chars);
    wide.resize(static_cast<size_t>(chars - 1));
    return wide;
}

}  // namespace

int ShowMessageBox(const std::string& text, const std::string& caption, UINT flags)
{
    // The hook is copied and called without the lock; a hook that sets another hook takes the
    // non-recursive mutex again and would block if it were still held.
    MessageBoxHook hook;
    HWND owner;
    {
        // The box itself is shown outside the lock: it is modal and may take long.
        std::lock_guard<std::mutex> lock(g_lock);
        hook = g_hook;
        owner = g_owner;
    }
    if (hook) return hook(text, caption, flags);
    // Texts beyond ASCII are UTF-8 and shown as Unicode, whatever the code page.
    if (!IsAscii(text) || !IsAscii(caption))
        return MessageBoxW(owner, Wide(text).c_str(), Wide(caption).c_str(), flags);
    // Pure ASCII reads the same in every ANSI code page, so the narrow call shows it unchanged.
    return MessageBoxA(owner, text.c_str(), caption.c_str(), flags);
}

int ShowMessageBox(const std::string& text, UINT flags)
{
    return ShowMessageBox(text, kAppTitle, flags);
}

void SetMessageBoxOwner(HWND owner)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_owner = owner;
}

HWND MessageBoxOwner()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_owner;
}

MessageBoxHook SetMessageBoxHook(MessageBoxHook hook)
{
    std::lock_guard<std::mutex> lock(g_lock);
    // The swap leaves the previous hook in the parameter, which is returned; ScopedMessageBoxHook
    // relies on this to restore it.
    std::swap(g_hook, hook);
    return hook;
}

}  // namespace pta
