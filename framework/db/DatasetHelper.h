#pragma once
#include <functional>

#include "framework/db/DataSet.h"

namespace vexa {

using Tvx_Dataset_Proc = std::function<void(TDataSet& dataSet)>;

// Closes and reopens a dataset with its controls switched off; aBefore may change its
// text or parameters. aFetchAll fetches every row of a database dataset.
void ReopenDataSet(TDataSet& aDataSet, bool aFetchAll, const Tvx_Dataset_Proc& aBefore = {},
                   const Tvx_Dataset_Proc& aAfter = {});

}  // namespace vexa
