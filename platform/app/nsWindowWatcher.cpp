/*
 * Opens windows that exist only as records. OpenWindow gathers the request into plain strings,
 * flattening the argument objects to texts, and passes it to a process-wide hook if one is
 * installed. Only when the hook does not fail is a window object made, keeping the name and URL.
 * The hook is shared state behind a mutex, held just long enough to swap or copy it.
 */
#include "platform/app/nsWindowWatcher.h"

#include <mutex>
#include <new>

#include "platform/services/nsISupportsArray.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsPrimitives.h"

namespace {

std::mutex sHookMutex;
nsWindowOpenHook sHook;  // guarded by sHookMutex

// The text a window sees of one argument object.
std::string ArgumentText(nsISupports* argument) {
  nsCString text;
  // The narrow interface is tried first and settles the matter: if its GetData fails, the wide one
  // is not tried and the text is empty.
  if (nsCOMPtr<nsISupportsCString> narrow = do_QueryInterface(argument)) {
    if (NS_SUCCEEDED(narrow->GetData(text))) return text;
  } else if (nsCOMPtr<nsISupportsString> wide = do_QueryInterface(argument)) {
    nsString data;
    if (NS_SUCCEEDED(wide->GetData(data))) return NS_ConvertUTF16toUTF8(data);
  }
  return {};
}

std::vector<std::string> ArgumentTexts(nsISupports* arguments) {
  std::vector<std::string> texts;
  // Null arguments give an empty list, whereas a single object that is no string gives a list with
  // one empty text.
  if (!arguments) return texts;
  nsCOMPtr<nsISupportsArray> array = do_QueryInterface(arguments);
  if (!array) {
    texts.push_back(ArgumentText(arguments));
    return texts;
  }
  std::uint32_t count = 0;
  if (NS_FAILED(array->Count(&count))) return texts;
  for (std::uint32_t i = 0; i < count; ++i) {
    nsCOMPtr<nsISupports> element;
    array->GetElementAt(i, getter_AddRefs(element));
    // A missing element still adds an entry, so each text keeps the index its element has in the
    // array.
    texts.push_back(element ? ArgumentText(element) : std::string());
  }
  return texts;
}

}  // namespace

nsWindowOpenHook NS_SetWindowOpenHook(nsWindowOpenHook hook) {
  std::lock_guard<std::mutex> lock(sHookMutex);
  // The moved-from hook has an unspecified value until the next line assigns it; the lock hides
  // that state from OpenWindow.
  nsWindowOpenHook previous = std::move(sHook);
  sHook = std::move(hook);
  return previous;
}

NS_IMPL_ISUPPORTS(nsHeadlessWindow, nsIDOMWindow)

nsresult nsHeadlessWindow::GetName(nsACString& name) {
  name = mName;
  return NS_OK;
}

nsresult nsHeadlessWindow::GetLocation(nsACString& url) {
  url = mURL;
  return NS_OK;
}

nsresult nsHeadlessWindow::GetClosed(bool* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = mClosed;
  return NS_OK;
}

nsresult nsHeadlessWindow::Close() {
  mClosed = true;
  return NS_OK;
}

NS_IMPL_ISUPPORTS(nsWindowWatcher, nsIWindowWatcher)

nsresult nsWindowWatcher::OpenWindow(nsIDOMWindow* /*parent*/, const char* url, const char* name,
                                     const char* features, nsISupports* arguments,
                                     nsIDOMWindow** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  nsWindowOpenRequest request;
  request.mURL = url ? url : "";
  request.mName = name ? name : "";
  request.mFeatures = features ? features : "";
  request.mArguments = ArgumentTexts(arguments);
  // A borrowed pointer, with no reference added: a hook that wants the object after it returns
  // must take its own.
  request.mRawArguments = arguments;

  // Called unlocked (a copy), so the hook may open windows or swap hooks itself.
  nsWindowOpenHook hook;
  {
    std::lock_guard<std::mutex> lock(sHookMutex);
    hook = sHook;
  }
  if (hook) {
    nsresult rv = hook(request);
    if (NS_FAILED(rv)) return rv;
  }
  // The strings can be moved out because the hook has already returned and saw the request only as
  // const. The features and argument texts are dropped with the request.
  nsCOMPtr<nsIDOMWindow> window =
      new (std::nothrow) nsHeadlessWindow(std::move(request.mName), std::move(request.mURL));
  if (!window) return NS_ERROR_OUT_OF_MEMORY;
  window.forget(result);
  return NS_OK;
}

// Each call makes a separate watcher, but all of them report to the same hook, since it is not a
// member.
nsresult nsWindowWatcherConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  nsCOMPtr<nsWindowWatcher> watcher = new (std::nothrow) nsWindowWatcher();
  if (!watcher) return NS_ERROR_OUT_OF_MEMORY;
  return watcher->QueryInterface(iid, result);
}
