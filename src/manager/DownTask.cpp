#include "manager/DownTask.h"

#include "platform/TextConv.h"

const char* TaskTypeName(int32_t type) {
  switch (type) {
    case PT_DOTNET: return "donet";
    case PT_DEPENDENT: return "depend";
    case PT_PRODUCT: return "product";
    default: return "";
  }
}

std::wstring FileNameOfUrl(const std::wstring& url) {
  const std::wstring path = url.substr(0, url.find_first_of(L"?#"));
  const size_t slash = path.rfind(L'/');
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::string HostOfUrl(const std::wstring& url) {
  const size_t scheme = url.find(L"://");
  const size_t begin = scheme == std::wstring::npos ? 0 : scheme + 3;
  const size_t end = url.find_first_of(L"/:?#", begin);
  return plat::WideToUtf8(url.substr(begin, end == std::wstring::npos ? std::wstring::npos : end - begin));
}

int64_t StepSeconds(int64_t start, int64_t end) { return start > 0 && end > start ? end - start : 0; }

bool WholeSetDownloaded(const std::vector<DownTask>& tasks) {
  int64_t total = 0, downloaded = 0;
  for (const DownTask& t : tasks) {
    if (t.nDownState == 2 && t.nType == PT_DEPENDENT && !t.bRequired) continue;
    if (t.nDownState != 3) return false;
    total += t.llTotalSize;
    downloaded += t.llDownloadedSize;
  }
  return downloaded == total;
}
