#pragma once

#include <QString>

namespace vlm {
class IssueDetailPage {
public:
    virtual ~IssueDetailPage() = default;
    virtual void reloadFor(int issueId) = 0;          // ReloadHistory for the current request (0: none)
    virtual bool postPending(QString *error) = 0;     // DoPost: post a pending edit (edit state) only
};
}
