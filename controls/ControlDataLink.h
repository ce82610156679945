// The field link the single-field controls of this layer use. A calculated or looked-up field changes when the
// fields it derives from do, and the dataset names only the field that was stored; so a control bound to such a
// field shows it again on every change of the record and whenever other rows change (a looked-up value).
#pragma once

#include "dataset/TDataSource.h"

class ControlDataLink : public TFieldDataLink {
protected:
    void RecordChanged(TField *field) override
    {
        if (field && Field() && Field()->FieldKind != fkData)
            Reset();
        else
            TFieldDataLink::RecordChanged(field);
    }
    void RowsChanged() override
    {
        if (Field() && Field()->FieldKind != fkData)
            Reset();
    }
};
