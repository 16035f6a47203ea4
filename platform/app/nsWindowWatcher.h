/*
 * Declares a window-opening service for a runtime with no display, whose windows are plain records
 * of a name and a URL. OpenWindow returns its window through the last argument, and callers use it
 * through nsIDOMWindow alone. nsWindowWatcherConstructor is the entry point that takes an
 * interface ID.
 */
#ifndef NS_WINDOW_WATCHER_H
#define NS_WINDOW_WATCHER_H

#include <string>

#include "platform/app/nsIDOMWindow.h"
#include "platform/app/nsIWindowWatcher.h"
#include "platform/app/nsWindowOpenHook.h"
#include "platform/xpcom/nsISupportsImpl.h"

// The window of a headless runtime: the record of what was opened.
class nsHeadlessWindow final : public nsIDOMWindow {
 public:
  NS_DECL_ISUPPORTS
  nsHeadlessWindow(std::string name, std::string url)
      : mName(std::move(name)), mURL(std::move(url)) {}
  nsresult GetName(nsACString& name) override;
  nsresult GetLocation(nsACString& url) override;
  nsresult GetClosed(bool* result) override;
  nsresult Close() override;

 private:
  // Private, so outside code cannot delete a window directly or put one on the stack; its life
  // ends through the reference count.
  ~nsHeadlessWindow() override = default;
  std::string mName;     // as opened
  std::string mURL;      // as opened
  bool mClosed = false;  // Close was called
};

// "@mozilla.org/embedcomp/window-watcher;1".
class nsWindowWatcher final : public nsIWindowWatcher {
 public:
  NS_DECL_ISUPPORTS
  nsWindowWatcher() = default;
  nsresult OpenWindow(nsIDOMWindow* parent, const char* url, const char* name, const char* features,
                      nsISupports* arguments, nsIDOMWindow** result) override;

 private:
  ~nsWindowWatcher() override = default;
};

nsresult nsWindowWatcherConstructor(nsISupports* outer, const nsIID& iid, void** result);

#endif
