// dl.h: HTTP downloads of packs through libcurl's multi interface: one
// transfer at a time, advanced once per client frame, written straight into
// a local file, its progress published in the client's settings. Only http
// and https are fetched; a transfer that stalls or outgrows the size the
// server announced is ended. Main thread only.
#pragma once

#include "br_types.h"

typedef enum {
  DL_CONTINUE,  // still running
  DL_DONE,      // finished, or nothing running
  DL_FAILED
} dlStatus_t;

// Starts fetching the URL remoteName into the file localName (folders made,
// the file truncated). 1 when started; 0, with a message, otherwise. A
// non-zero debug prints libcurl's exchange through the developer channel.
int DL_BeginDownload(const char *localName, const char *remoteName, int debug);
// One step of the running transfer. On DL_FAILED the partial file is
// removed, so that nothing incomplete stays under the local name.
dlStatus_t DL_DownloadLoop(void);
void DL_InitDownload(void);
// Ends a running transfer (its partial file removed) and releases libcurl.
void DL_Shutdown(void);

// libcurl's callbacks, exposed for tests (curl_off_t is a 64-bit integer).
size_t DL_cb_FWriteFile(void *ptr, size_t size, size_t nmemb, void *stream);
int DL_cb_Progress(void *clientp, int64_t dltotal, int64_t dlnow, int64_t ultotal, int64_t ulnow);

// How long a transfer may go without progress before it is ended (seconds;
// the connect time-out follows it). Tests shorten it.
#define DL_DEFAULT_STALL_SECONDS 30
void DL_SetStallTimeout(int seconds);
