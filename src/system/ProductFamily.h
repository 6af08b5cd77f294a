#pragma once
// The family of product ids a detection looks for. The maker's relation service answers
// which ids belong together; it lives in a layer above this one, so start-up hands its
// query in here.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Related ids for a product id and the machine's client sign (UTF-8); empty when the
// service knows none or cannot be reached. May block for its network time.
using RelationIdsQuery = std::function<std::vector<int32_t>(int32_t productId, const std::string& clientSign)>;

// Installs the query every later BuildProductIdList uses; an empty one removes it. Any
// thread may call, also while lists are being built.
void SetRelationIdsQuery(RelationIdsQuery query);

// The ids the query returns for the product and the brand's client sign; the product id
// alone when no query is set or it yields no id. The client sign is only taken (and
// created when missing) when there is a query to ask.
std::vector<int32_t> BuildProductIdList(int32_t productId, const std::wstring& brand);
