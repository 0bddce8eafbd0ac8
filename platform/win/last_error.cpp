// The thread's last error, as Windows keeps it: one value per thread.
#include "win32.h"

#define WIN32_LOCAL __attribute__((visibility("hidden")))

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

WIN32_LOCAL DWORD GetLastError() { return t_lastError; }

WIN32_LOCAL void SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }
