// dl_main.cpp: HTTP downloads through libcurl's multi interface (see dl.h).
// Owns the multi handle, the one easy handle of the running transfer and
// its open file. The URL comes from a game server, so a transfer is limited
// to http and https (redirects included), ends when it stalls and when it
// grows past the size the server announced in cl_downloadSize. Main thread
// only: libcurl runs its steps and callbacks inside DL_DownloadLoop.
#include "brcommon.h"
#include "dl.h"

#include <curl/curl.h>

#include <type_traits>

// ---- constants

#define DL_USER_AGENT "Korvath/0.6.0"
#define DL_REFERER_PREFIX "krv://"
#define DL_MAX_SERVER_IP 1024         // cl_currentServerIP as read, terminator included
#define DL_PROTOCOLS "http,https"
#define DL_LOW_SPEED_BYTES 1024       // below this many bytes per second counts as stalled
#define DL_CONNECT_SECONDS_MAX 15

static_assert(std::is_same<curl_off_t, int64_t>::value, "curl_off_t is the 64-bit integer of dl.h");

// ---- state

static brboolean dl_initialized;
static CURLM *dl_multi;
static CURL *dl_request;
static FILE *dl_file;
static char dl_localName[MAX_OSPATH];
static char dl_error[CURL_ERROR_SIZE];
static int64_t dl_written;   // bytes written to dl_file
static int64_t dl_limit;     // the announced size, 0 when unknown
static brboolean dl_tooLarge;
static int dl_stallSeconds = DL_DEFAULT_STALL_SECONDS;

// ---- callbacks

// Over the announced size: stop both here and in the progress callback, as
// libcurl calls the progress callback only from time to time.
static brboolean OverLimit(int64_t bytes) {
  if (dl_limit > 0 && bytes > dl_limit) {
    dl_tooLarge = brtrue;
    return brtrue;
  }
  return brfalse;
}

size_t DL_cb_FWriteFile(void *ptr, size_t size, size_t nmemb, void *stream) {
  size_t bytes = size * nmemb;
  if (OverLimit(dl_written + (int64_t)bytes)) return 0;  // ends the transfer with a write error
  size_t written = fwrite(ptr, 1, bytes, (FILE *)stream);
  dl_written += (int64_t)written;
  return written;
}

int DL_cb_Progress(void *clientp, int64_t dltotal, int64_t dlnow, int64_t ultotal, int64_t ulnow) {
  char count[32];
  snprintf(count, sizeof(count), "%lld", (long long)dlnow);
  Cvar_Set("cl_downloadCount", count);
  return OverLimit(dlnow) ? 1 : 0;
}

static int XferInfo(void *clientp, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
  return DL_cb_Progress(clientp, dltotal, dlnow, ultotal, ulnow);
}

// Only the text parts of the exchange: the body may be anything.
static int DebugText(CURL *handle, curl_infotype type, char *data, size_t size, void *userp) {
  static const char *const prefixes[] = {"* ", "< ", "> "};
  if (type > CURLINFO_HEADER_OUT) return 0;
  while (size > 0 && (data[size - 1] == '\n' || data[size - 1] == '\r')) size--;
  Com_DPrintf("%s%.*s\n", prefixes[type], (int)(size > 1000 ? 1000 : size), data);
  return 0;
}

// ---- helpers

static brboolean AllowedScheme(const char *url) {
  return (Br_stricmpn(url, "http://", 7) == 0 || Br_stricmpn(url, "https://", 8) == 0) ? brtrue : brfalse;
}

// Ends the transfer: the handle released, the file closed, and on failure
// the partial file removed so nothing incomplete passes for the pack.
static void EndTransfer(brboolean failed) {
  if (dl_request) {
    curl_multi_remove_handle(dl_multi, dl_request);
    curl_easy_cleanup(dl_request);
    dl_request = nullptr;
  }
  if (dl_file) {
    fclose(dl_file);
    dl_file = nullptr;
    if (failed) remove(dl_localName);
  }
  dl_localName[0] = 0;
  Cvar_Set("ui_dl_running", "0");
}

// ---- interface

void DL_SetStallTimeout(int seconds) { dl_stallSeconds = seconds > 0 ? seconds : DL_DEFAULT_STALL_SECONDS; }

void DL_InitDownload(void) {
  if (dl_initialized) return;
  curl_global_init(CURL_GLOBAL_ALL);
  dl_multi = curl_multi_init();
  Com_DPrintf(Trans_Gettext("Client download subsystem initialized\n"));
  dl_initialized = brtrue;
}

int DL_BeginDownload(const char *localName, const char *remoteName, int debug) {
  if (dl_request) {
    Com_Printf(Trans_Gettext("ERROR: DL_BeginDownload called with a download request already active\n"));
    return 0;
  }
  if (!localName || !remoteName || !*localName || !*remoteName) {
    Com_DPrintf("Empty download URL or empty local file name\n");
    return 0;
  }
  // The URL is the server's choice: nothing but the web protocols.
  if (!AllowedScheme(remoteName)) {
    Com_Printf("ERROR: DL_BeginDownload refuses '%s': only http and https downloads are allowed\n", remoteName);
    return 0;
  }
  if (strlen(localName) >= sizeof(dl_localName) || FS_CreatePath(localName)) {
    Com_Printf(Trans_Gettext("ERROR: DL_BeginDownload unable to open '%s' for writing\n"), localName);
    return 0;
  }
  dl_file = fopen(localName, "wb+");
  if (!dl_file) {
    Com_Printf(Trans_Gettext("ERROR: DL_BeginDownload unable to open '%s' for writing\n"), localName);
    return 0;
  }
  Br_strncpyz(dl_localName, localName, sizeof(dl_localName));
  DL_InitDownload();

  char serverIP[DL_MAX_SERVER_IP];
  Cvar_VariableStringBuffer("cl_currentServerIP", serverIP, sizeof(serverIP));
  char referer[sizeof(DL_REFERER_PREFIX) + DL_MAX_SERVER_IP];
  snprintf(referer, sizeof(referer), "%s%s", DL_REFERER_PREFIX, serverIP);
  char agent[256];
  snprintf(agent, sizeof(agent), "%s %s", DL_USER_AGENT, curl_version());

  dl_written = 0;
  dl_limit = Cvar_VariableIntegerValue("cl_downloadSize");
  dl_tooLarge = brfalse;
  dl_error[0] = 0;
  long connectSeconds = dl_stallSeconds < DL_CONNECT_SECONDS_MAX ? dl_stallSeconds : DL_CONNECT_SECONDS_MAX;

  dl_request = curl_easy_init();
  if (!dl_request) {
    fclose(dl_file);
    dl_file = nullptr;
    remove(dl_localName);
    dl_localName[0] = 0;
    Com_Printf("ERROR: DL_BeginDownload could not start the transfer\n");
    return 0;
  }
  CURL *r = dl_request;
  curl_easy_setopt(r, CURLOPT_USERAGENT, agent);
  curl_easy_setopt(r, CURLOPT_REFERER, referer);
  curl_easy_setopt(r, CURLOPT_URL, remoteName);
  curl_easy_setopt(r, CURLOPT_PROTOCOLS_STR, DL_PROTOCOLS);
  curl_easy_setopt(r, CURLOPT_REDIR_PROTOCOLS_STR, DL_PROTOCOLS);
  curl_easy_setopt(r, CURLOPT_WRITEFUNCTION, DL_cb_FWriteFile);
  curl_easy_setopt(r, CURLOPT_WRITEDATA, dl_file);
  curl_easy_setopt(r, CURLOPT_XFERINFOFUNCTION, XferInfo);
  curl_easy_setopt(r, CURLOPT_XFERINFODATA, nullptr);
  curl_easy_setopt(r, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(r, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(r, CURLOPT_ERRORBUFFER, dl_error);
  curl_easy_setopt(r, CURLOPT_CONNECTTIMEOUT, connectSeconds);
  curl_easy_setopt(r, CURLOPT_LOW_SPEED_LIMIT, (long)DL_LOW_SPEED_BYTES);
  curl_easy_setopt(r, CURLOPT_LOW_SPEED_TIME, (long)dl_stallSeconds);
  // No signals: the engine owns the process's signal handlers.
  curl_easy_setopt(r, CURLOPT_NOSIGNAL, 1L);
  if (dl_limit > 0) curl_easy_setopt(r, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t)dl_limit);
  if (debug) {
    curl_easy_setopt(r, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(r, CURLOPT_DEBUGFUNCTION, DebugText);
  }
  if (!dl_multi || curl_multi_add_handle(dl_multi, r) != CURLM_OK) {
    curl_easy_cleanup(r);
    dl_request = nullptr;
    fclose(dl_file);
    dl_file = nullptr;
    remove(dl_localName);
    dl_localName[0] = 0;
    Com_Printf("ERROR: DL_BeginDownload could not start the transfer\n");
    return 0;
  }
  Cvar_Set("cl_downloadName", remoteName);
  return 1;
}

dlStatus_t DL_DownloadLoop(void) {
  if (!dl_request) {
    Com_DPrintf("DL_DownloadLoop: unexpected call with dl_request == NULL\n");
    return DL_DONE;
  }
  int running = 0;
  CURLMcode mc = curl_multi_perform(dl_multi, &running);
  if (mc == CURLM_CALL_MULTI_PERFORM && running) return DL_CONTINUE;

  CURLMsg *msg;
  int left = 0;
  while ((msg = curl_multi_info_read(dl_multi, &left)) != nullptr)
    if (msg->easy_handle == dl_request) break;
  if (!msg || msg->msg != CURLMSG_DONE) return DL_CONTINUE;

  CURLcode result = msg->data.result;
  brboolean tooLarge = dl_tooLarge;
  EndTransfer(result != CURLE_OK ? brtrue : brfalse);
  if (result == CURLE_OK) return DL_DONE;

  Com_DPrintf("DL_DownloadLoop: request terminated with failure status '%s'\n", curl_easy_strerror(result));
  if (tooLarge || result == CURLE_FILESIZE_EXCEEDED)
    Com_Printf("WARNING: download larger than the announced %lld bytes, stopped\n", (long long)dl_limit);
  else if (dl_error[0])
    Com_DPrintf("DL_DownloadLoop: %s\n", dl_error);
  return DL_FAILED;
}

void DL_Shutdown(void) {
  if (!dl_initialized) return;
  // A transfer still running is ended: its file closed and removed.
  if (dl_request || dl_file) EndTransfer(brtrue);
  curl_multi_cleanup(dl_multi);
  dl_multi = nullptr;
  curl_global_cleanup();
  dl_initialized = brfalse;
}
