#pragma once

namespace QuarnEngine
{
// A thin holder of one delegate pointer (not owned) between the engine and a host-replaceable part.
template <typename Delegate>
class PlatformAdapter
{
public:
    explicit PlatformAdapter(Delegate* delegate_) : delegate(delegate_) {}
    virtual ~PlatformAdapter() = default;
    Delegate* getDelegate() const { return delegate; }

private:
    Delegate* delegate;
};
} // namespace QuarnEngine
