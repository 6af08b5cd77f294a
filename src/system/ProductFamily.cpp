#include "system/ProductFamily.h"

#include <memory>
#include <mutex>

#include "platform/TextConv.h"
#include "system/ClientSign.h"

namespace {

std::mutex g_queryLock;
std::shared_ptr<const RelationIdsQuery> g_query;

std::shared_ptr<const RelationIdsQuery> CurrentQuery() {
  std::lock_guard<std::mutex> lock(g_queryLock);
  return g_query;
}

}  // namespace

void SetRelationIdsQuery(RelationIdsQuery query) {
  std::shared_ptr<const RelationIdsQuery> next;
  if (query) next = std::make_shared<const RelationIdsQuery>(std::move(query));
  std::lock_guard<std::mutex> lock(g_queryLock);
  g_query.swap(next);
  // The previous query is released outside the lock, when next goes out of scope.
}

std::vector<int32_t> BuildProductIdList(int32_t productId, const std::wstring& brand) {
  // Called without the lock held: the query may take its network time, and a caller
  // replacing it meanwhile does not pull it from under us.
  const std::shared_ptr<const RelationIdsQuery> query = CurrentQuery();
  if (query) {
    const std::string sign = plat::WideToUtf8(GetClientSign(brand));
    std::vector<int32_t> ids;
    try {
      ids = (*query)(productId, sign);
    } catch (...) {
      // A failing query is a missing answer, never an error of the detection.
      ids.clear();
    }
    if (!ids.empty()) return ids;
  }
  return {productId};
}
