// The window's requests to `dovrane serve`: the control protocol's
// operations as JSON over HTTP, answered as newline-delimited JSON (the
// events, then the outcome), as the control socket answers them.
import { t } from './texts.js';

const csrf = document.querySelector('meta[name="dovrane-csrf"]').content;

// The window's key comes in the opening URL's fragment, which no browser
// sends to a server, and is kept for this origin (port included) and tab
// only. It leaves the address bar at once; the page's own fragments (its
// views) stay.
function takeKey() {
  const fragment = location.hash.slice(1);
  if (fragment.startsWith('key=')) {
    sessionStorage.setItem('dovrane-key', fragment.slice(4));
    history.replaceState(null, '', location.pathname);
  }
  return sessionStorage.getItem('dovrane-key') || '';
}
const key = takeKey();

// Whether this page holds the window's key; without it no request is answered.
export const hasKey = key !== '';

function headers(type) {
  const result = { 'X-Dovrane-CSRF': csrf, 'X-Dovrane-Key': key };
  if (type) result['Content-Type'] = type;
  return result;
}

// An outcome for a request that got no answer of the server's own.
function failure(message) {
  return { error: { message, exit: 1 } };
}

async function readLines(response, onEvent) {
  const type = response.headers.get('Content-Type') || '';
  if (type.startsWith('text/plain')) return failure((await response.text()).trim());
  if (!response.body) return failure(t('window.api.answered', response.status));
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let buffered = '';
  let outcome = null;
  const take = (line) => {
    if (!line.trim()) return;
    let document;
    try {
      document = JSON.parse(line);
    } catch (error) {
      outcome = failure(t('window.api.notJson', line.slice(0, 200)));
      return;
    }
    if (document && typeof document === 'object' && 'event' in document) {
      if (onEvent) onEvent(document);
    } else {
      outcome = document;
    }
  };
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    buffered += decoder.decode(value, { stream: true });
    let end;
    while ((end = buffered.indexOf('\n')) >= 0) {
      take(buffered.slice(0, end));
      buffered = buffered.slice(end + 1);
    }
  }
  take(buffered);
  if (outcome) return outcome;
  if (!response.ok) return failure(t('window.api.answered', response.status));
  return failure(t('window.api.noOutcome'));
}

// Runs an operation: its outcome ({result} or {error: {message, exit}}),
// its events handed to onEvent meanwhile. Never throws.
export async function call(op, args = {}, onEvent = null) {
  try {
    const response = await fetch('/api/op', {
      method: 'POST',
      headers: headers('application/json'),
      body: JSON.stringify({ op, args }),
      credentials: 'same-origin',
    });
    return await readLines(response, onEvent);
  } catch (error) {
    return failure(t('window.api.unreachable', error.message));
  }
}

// A POST of the window's own (staging, upload, open); the same outcome
// documents.
export async function post(path, body, type) {
  try {
    const response = await fetch(path, {
      method: 'POST', headers: headers(type), body, credentials: 'same-origin',
    });
    return await readLines(response, null);
  } catch (error) {
    return failure(t('window.api.unreachable', error.message));
  }
}

// Follows the server-sent events of /api/events: a fetch rather than an
// EventSource, which cannot send the key header. Each event's data goes to
// onEvent; onState(true) once the stream is open, onState(false) when it
// broke. It comes back by itself after a break.
export function follow(onEvent, onState) {
  const again = () => setTimeout(() => follow(onEvent, onState), 3000);
  fetch('/api/events', { headers: headers(null), credentials: 'same-origin', cache: 'no-store' })
    .then(async (response) => {
      if (!response.ok || !response.body) {
        onState(false);
        again();
        return;
      }
      onState(true);
      const reader = response.body.getReader();
      const decoder = new TextDecoder();
      let buffered = '';
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        buffered += decoder.decode(value, { stream: true });
        let end;
        while ((end = buffered.indexOf('\n\n')) >= 0) {
          const block = buffered.slice(0, end);
          buffered = buffered.slice(end + 2);
          const data = block.split('\n').filter((line) => line.startsWith('data:'))
            .map((line) => line.slice(5).trimStart()).join('\n');
          if (data) onEvent(data);
        }
      }
      onState(false);
      again();
    })
    .catch(() => {
      onState(false);
      again();
    });
}

export function openFolder(path) {
  return post('/api/open', JSON.stringify({ path }), 'application/json');
}
