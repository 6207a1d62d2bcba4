#include "framework/db/DatasetHelper.h"

#include "framework/db/IBDataSet.h"

namespace vexa {

void ReopenDataSet(TDataSet& aDataSet, bool aFetchAll, const Tvx_Dataset_Proc& aBefore, const Tvx_Dataset_Proc& aAfter) {
    aDataSet.DisableControls();
    struct Enable {
        TDataSet& ds;
        ~Enable() { ds.EnableControls(); }
    } enable{aDataSet};
    aDataSet.Close();
    if (aBefore) aBefore(aDataSet);
    aDataSet.Open();
    if (aFetchAll)
        if (auto* ib = dynamic_cast<TIBCustomDataSet*>(&aDataSet)) ib->FetchAll();
    if (aAfter) aAfter(aDataSet);
}

}  // namespace vexa
