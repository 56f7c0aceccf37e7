#include "runtime/ResList.h"

#include "runtime/RecordPool.h"

#include <algorithm>
#include <cstring>
#include <emmintrin.h>
#include <new>
#include <type_traits>

// Leaves hold the handles beside the record pointers, so a search never touches a record. Every array
// has one slot more than a node keeps, so an insertion can overflow a node before it is split.
namespace {
constexpr int32_t kLeafMax = 64;
constexpr int32_t kLeafMin = kLeafMax / 2;
constexpr int32_t kInnerMax = 64; // children
constexpr int32_t kInnerMin = kInnerMax / 2;
constexpr int32_t kSpareMax = 4;

constinit TRecordPool records;
static_assert(TRecordPool::RecordSize == TResourceList::RecordSize);

int32_t HandleOf(const TResourceRecord* record)
{
    int32_t handle;
    std::memcpy(&handle, record, sizeof handle);
    return handle;
}

// Index of the first key >= key in the ascending keys[0..n-1], found as the number of keys below it. A
// binary search mispredicts about every other step and waits for each line of the node in turn; counting
// with vector compares costs no mispredictions and fetches the node's lines all at once, which is what
// counts when a node has dropped out of the cache.
int32_t CountBelowScalar(const int32_t* keys, int32_t n, int32_t key)
{
    int32_t count = 0;
    for (int32_t i = 0; i < n; ++i)
        count += keys[i] < key;
    return count;
}

// Each compare yields -1 per key below, summed lane by lane and added up once at the end.
__attribute__((target("sse2"))) int32_t CountBelowSse2(const int32_t* keys, int32_t n, int32_t key)
{
    const __m128i k = _mm_set1_epi32(key);
    __m128i below = _mm_setzero_si128();
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + i + 4));
        below = _mm_add_epi32(below, _mm_add_epi32(_mm_cmpgt_epi32(k, a), _mm_cmpgt_epi32(k, b)));
    }
    if (i + 4 <= n) {
        below = _mm_add_epi32(
            below, _mm_cmpgt_epi32(k, _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + i))));
        i += 4;
    }
    below = _mm_add_epi32(below, _mm_shuffle_epi32(below, _MM_SHUFFLE(1, 0, 3, 2)));
    below = _mm_add_epi32(below, _mm_shuffle_epi32(below, _MM_SHUFFLE(2, 3, 0, 1)));
    return -_mm_cvtsi128_si32(below) + CountBelowScalar(keys + i, n - i, key);
}

const bool hasSse2 = IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE);

int32_t LowerIndex(const int32_t* keys, int32_t n, int32_t key)
{
    return hasSse2 ? CountBelowSse2(keys, n, key) : CountBelowScalar(keys, n, key);
}

// Entries move by a few dozen at a time: a plain loop beats a call into the C runtime's memmove, which
// must first sort out sizes and alignment. The compiler must not turn the loops back into that call.
template <class T>
__attribute__((optimize("no-tree-loop-distribute-patterns"))) void MoveItems(T* to, const T* from, int32_t n)
{
    if (to < from) {
        for (int32_t i = 0; i < n; ++i)
            to[i] = from[i];
    } else {
        for (int32_t i = n - 1; i >= 0; --i)
            to[i] = from[i];
    }
}
} // namespace

struct TResourceList::Node {
    bool isLeaf;
    int32_t count; // entries of a leaf, children of an inner node
    Inner* parent;
};

struct TResourceList::Leaf : Node {
    Leaf* next;
    int32_t keys[kLeafMax + 1];
    TResourceRecord* records[kLeafMax + 1];
    TTally tallies[kLeafMax + 1];

    // Moves n entries from slot from of leaf source to slot to of this leaf; the ranges may overlap.
    void Move(int32_t to, const Leaf* source, int32_t from, int32_t n)
    {
        MoveItems(keys + to, source->keys + from, n);
        MoveItems(records + to, source->records + from, n);
        MoveItems(tallies + to, source->tallies + from, n);
    }
};

// Separator keys[i] lies between children[i] and children[i + 1]: no handle of the left subtree is
// greater and no handle of the right one smaller. Equal handles may sit on both sides of it.
struct TResourceList::Inner : Node {
    int32_t keys[kInnerMax];
    Node* children[kInnerMax + 1];
};

// Leaves and inner nodes share one size, so a spare node can become either.
constexpr size_t TResourceList::kNodeBytes = std::max(sizeof(Leaf), sizeof(Inner));

TResourceRecord* TResourceList::NewRecord()
{
    return records.Allocate();
}

void TResourceList::FreeRecord(TResourceRecord* Record)
{
    records.Free(Record);
}

int32_t TResourceList::LiveRecords()
{
    return records.LiveCount();
}

TResourceList::TResourceList(int32_t Flags)
    : flags_(Flags)
{
}

TResourceList::~TResourceList()
{
    FreeTree(root_);
    while (spare_) {
        Node* n = spare_;
        spare_ = n->parent;
        ::operator delete(n);
    }
    // The pages go back once the last list is gone, as when the resource manager ends at unload.
    records.Trim();
}

template <class T> T* TResourceList::NewNode()
{
    ReserveNodes(1);
    T* node = static_cast<T*>(spare_);
    spare_ = spare_->parent;
    --spareCount_;
    node->isLeaf = std::is_same_v<T, Leaf>;
    node->count = 0;
    node->parent = nullptr;
    if constexpr (std::is_same_v<T, Leaf>)
        node->next = nullptr;
    return node;
}

void TResourceList::PushSpare(Node* node)
{
    node->parent = static_cast<Inner*>(spare_);
    spare_ = node;
    ++spareCount_;
}

void TResourceList::ReserveNodes(int32_t n)
{
    while (spareCount_ < n)
        PushSpare(static_cast<Node*>(::operator new(kNodeBytes)));
}

void TResourceList::FreeNode(Node* node)
{
    if (spareCount_ < kSpareMax)
        PushSpare(node);
    else
        ::operator delete(node);
}

void TResourceList::FreeTree(Node* node)
{
    if (!node)
        return;
    if (node->isLeaf) {
        Leaf* leaf = static_cast<Leaf*>(node);
        for (int32_t i = 0; i < leaf->count; ++i)
            FreeRecord(leaf->records[i]);
    } else {
        Inner* inner = static_cast<Inner*>(node);
        for (int32_t i = 0; i < inner->count; ++i)
            FreeTree(inner->children[i]);
    }
    ::operator delete(node);
}

// The first entry whose handle is >= Key. Descending left of every separator that is >= Key reaches the
// leaf where that entry lies or, when every handle of that leaf is smaller, the leaf before it; for an
// insertion that end slot is as good a place as the next leaf's first, for a lookup it is stepped over.
TResourceList::TPosition TResourceList::LowerBound(int32_t Key, bool forInsert) const
{
    if (!root_)
        return {};
    Node* n = root_;
    while (!n->isLeaf) {
        Inner* inner = static_cast<Inner*>(n);
        n = inner->children[LowerIndex(inner->keys, inner->count - 1, Key)];
    }
    Leaf* leaf = static_cast<Leaf*>(n);
    int32_t slot = LowerIndex(leaf->keys, leaf->count, Key);
    if (!forInsert && slot == leaf->count)
        return {leaf->next, 0};
    return {leaf, slot};
}

void TResourceList::AddResource(TResourceRecord* Record, TTally Tally)
{
    Insert(HandleOf(Record), Record, Tally);
}

TResourceRecord* TResourceList::AddResource(const TResourceRecord& Image, TTally Tally)
{
    TResourceRecord* record = records.AllocateCopy(Image);
    try {
        Insert(HandleOf(&Image), record, Tally);
    } catch (...) {
        FreeRecord(record);
        throw;
    }
    return record;
}

void TResourceList::Insert(int32_t key, TResourceRecord* Record, TTally Tally)
{
    if (!root_)
        root_ = NewNode<Leaf>();
    TPosition pos = LowerBound(key, true);
    Leaf* leaf = pos.leaf_;

    // Every node a split needs is set aside before anything changes, so running out of memory leaves the
    // list as it was.
    if (leaf->count == kLeafMax) {
        int32_t needed = 1;
        for (Inner* up = leaf->parent;; up = up->parent) {
            if (!up) {
                ++needed; // a new root
                break;
            }
            if (up->count < kInnerMax)
                break;
            ++needed;
        }
        ReserveNodes(needed);
    }

    int32_t slot = pos.slot_;
    leaf->Move(slot + 1, leaf, slot, leaf->count - slot);
    leaf->keys[slot] = key;
    leaf->records[slot] = Record;
    leaf->tallies[slot] = Tally;
    ++leaf->count;
    ++count_;
    if (leaf->count <= kLeafMax)
        return;

    Leaf* right = NewNode<Leaf>();
    int32_t keep = leaf->count / 2;
    right->count = leaf->count - keep;
    right->Move(0, leaf, keep, right->count);
    leaf->count = keep;
    right->next = leaf->next;
    leaf->next = right;
    InsertIntoParent(leaf, right->keys[0], right);
}

void TResourceList::InsertIntoParent(Node* left, int32_t separator, Node* right)
{
    Inner* parent = left->parent;
    if (!parent) {
        Inner* root = NewNode<Inner>();
        root->count = 2;
        root->keys[0] = separator;
        root->children[0] = left;
        root->children[1] = right;
        left->parent = root;
        right->parent = root;
        root_ = root;
        return;
    }
    int32_t i = ChildIndex(parent, left);
    std::memmove(parent->keys + i + 1, parent->keys + i, sizeof(int32_t) * (parent->count - 1 - i));
    std::memmove(parent->children + i + 2, parent->children + i + 1, sizeof(Node*) * (parent->count - 1 - i));
    parent->keys[i] = separator;
    parent->children[i + 1] = right;
    right->parent = parent;
    ++parent->count;
    if (parent->count <= kInnerMax)
        return;

    // children[0..keep-1] stay, keys[keep-1] goes up, the rest moves to the new right sibling.
    Inner* sibling = NewNode<Inner>();
    int32_t keep = parent->count / 2;
    sibling->count = parent->count - keep;
    std::memcpy(sibling->keys, parent->keys + keep, sizeof(int32_t) * (sibling->count - 1));
    std::memcpy(sibling->children, parent->children + keep, sizeof(Node*) * sibling->count);
    for (int32_t c = 0; c < sibling->count; ++c)
        sibling->children[c]->parent = sibling;
    parent->count = keep;
    InsertIntoParent(parent, parent->keys[keep - 1], sibling);
}

TResourceRecord* TResourceList::FindResource(int32_t Key) const
{
    TPosition pos;
    return FindResource(Key, pos);
}

TResourceRecord* TResourceList::FindResource(int32_t Key, TPosition& Pos) const
{
    Pos = LowerBound(Key, false);
    if (Pos.AtEnd() || Pos.leaf_->keys[Pos.slot_] != Key)
        return nullptr;
    return Pos.leaf_->records[Pos.slot_];
}

TResourceRecord* TResourceList::FindNearestResource(int32_t Key, TPosition& Pos) const
{
    Pos = LowerBound(Key, false);
    return Pos.AtEnd() ? nullptr : Pos.leaf_->records[Pos.slot_];
}

TResourceList::TPosition TResourceList::First() const
{
    if (!root_)
        return {};
    Node* n = root_;
    while (!n->isLeaf)
        n = static_cast<Inner*>(n)->children[0];
    return {static_cast<Leaf*>(n), 0};
}

TResourceList::TPosition TResourceList::Next(TPosition Pos) const
{
    if (++Pos.slot_ < Pos.leaf_->count)
        return Pos;
    return {Pos.leaf_->next, 0};
}

TResourceRecord* TResourceList::Record(TPosition Pos) const
{
    return Pos.leaf_->records[Pos.slot_];
}

int32_t TResourceList::Key(TPosition Pos) const
{
    return Pos.leaf_->keys[Pos.slot_];
}

TResourceList::TTally TResourceList::Tally(TPosition Pos) const
{
    return Pos.leaf_->tallies[Pos.slot_];
}

void TResourceList::SetTally(TPosition Pos, TTally Tally)
{
    Pos.leaf_->tallies[Pos.slot_] = Tally;
}

TResourceList::TPosition TResourceList::PositionOf(TResourceRecord* Record) const
{
    int32_t key = HandleOf(Record);
    for (TPosition pos = LowerBound(key, false); !pos.AtEnd() && Key(pos) == key; pos = Next(pos)) {
        if (pos.leaf_->records[pos.slot_] == Record)
            return pos;
    }
    return {};
}

bool TResourceList::DeleteResource(TResourceRecord* Record)
{
    TPosition pos = PositionOf(Record);
    if (pos.AtEnd())
        return false;
    DeleteResource(pos);
    return true;
}

TResourceList::TPosition TResourceList::DeleteResource(TPosition Pos)
{
    Leaf* leaf = Pos.leaf_;
    int32_t slot = Pos.slot_;
    FreeRecord(leaf->records[slot]);
    --leaf->count;
    --count_;
    leaf->Move(slot, leaf, slot + 1, leaf->count - slot);

    Inner* parent = leaf->parent;
    if (!parent) {
        if (leaf->count == 0) {
            FreeNode(leaf);
            root_ = nullptr;
            return {};
        }
    } else if (leaf->count < kLeafMin) {
        int32_t i = ChildIndex(parent, leaf);
        if (i > 0) {
            Leaf* left = static_cast<Leaf*>(parent->children[i - 1]);
            if (left->count > kLeafMin) {
                // Borrow the left neighbour's last entry; the following entry moves one slot up.
                leaf->Move(1, leaf, 0, leaf->count);
                --left->count;
                leaf->Move(0, left, left->count, 1);
                ++leaf->count;
                parent->keys[i - 1] = leaf->keys[0];
                ++slot;
            } else {
                // The left neighbour takes over this leaf's entries, the following one among them.
                slot += left->count;
                MergeLeaves(left, leaf);
                leaf = left;
                RemoveChild(parent, i);
            }
        } else {
            Leaf* right = static_cast<Leaf*>(parent->children[1]);
            if (right->count > kLeafMin) {
                // Borrow the right neighbour's first entry, which lands where the following entry was
                // looked for when the deleted one was the last.
                leaf->Move(leaf->count, right, 0, 1);
                ++leaf->count;
                --right->count;
                right->Move(0, right, 1, right->count);
                parent->keys[0] = right->keys[0];
            } else {
                MergeLeaves(leaf, right);
                RemoveChild(parent, 1);
            }
        }
    }
    if (slot < leaf->count)
        return {leaf, slot};
    return {leaf->next, 0};
}

int32_t TResourceList::ChildIndex(const Inner* parent, const Node* child)
{
    return static_cast<int32_t>(
        std::find(parent->children, parent->children + parent->count, child) - parent->children);
}

// Appends the right neighbour's entries to the left leaf and frees the right one.
void TResourceList::MergeLeaves(Leaf* left, Leaf* right)
{
    left->Move(left->count, right, 0, right->count);
    left->count += right->count;
    left->next = right->next;
    FreeNode(right);
}

// Appends the parent's separator and the right neighbour's children to the left node and frees the
// right one.
void TResourceList::MergeInner(Inner* left, int32_t separator, Inner* right)
{
    left->keys[left->count - 1] = separator;
    std::memcpy(left->keys + left->count, right->keys, sizeof(int32_t) * (right->count - 1));
    std::memcpy(left->children + left->count, right->children, sizeof(Node*) * right->count);
    for (int32_t c = 0; c < right->count; ++c)
        right->children[c]->parent = left;
    left->count += right->count;
    FreeNode(right);
}

// Drops children[i] and the separator to its left, then restores the minimum fill up the tree.
void TResourceList::RemoveChild(Inner* node, int32_t i)
{
    std::memmove(node->keys + i - 1, node->keys + i, sizeof(int32_t) * (node->count - 1 - i));
    std::memmove(node->children + i, node->children + i + 1, sizeof(Node*) * (node->count - 1 - i));
    --node->count;

    Inner* parent = node->parent;
    if (!parent) {
        if (node->count == 1) {
            root_ = node->children[0];
            root_->parent = nullptr;
            FreeNode(node);
        }
        return;
    }
    if (node->count >= kInnerMin)
        return;
    int32_t p = ChildIndex(parent, node);
    if (p > 0) {
        Inner* left = static_cast<Inner*>(parent->children[p - 1]);
        if (left->count > kInnerMin) {
            // Rotate the left neighbour's last child over through the parent's separator.
            std::memmove(node->keys + 1, node->keys, sizeof(int32_t) * (node->count - 1));
            std::memmove(node->children + 1, node->children, sizeof(Node*) * node->count);
            node->keys[0] = parent->keys[p - 1];
            node->children[0] = left->children[left->count - 1];
            node->children[0]->parent = node;
            ++node->count;
            parent->keys[p - 1] = left->keys[left->count - 2];
            --left->count;
        } else {
            MergeInner(left, parent->keys[p - 1], node);
            RemoveChild(parent, p);
        }
    } else {
        Inner* right = static_cast<Inner*>(parent->children[1]);
        if (right->count > kInnerMin) {
            node->keys[node->count - 1] = parent->keys[0];
            node->children[node->count] = right->children[0];
            node->children[node->count]->parent = node;
            ++node->count;
            parent->keys[0] = right->keys[0];
            std::memmove(right->keys, right->keys + 1, sizeof(int32_t) * (right->count - 2));
            std::memmove(right->children, right->children + 1, sizeof(Node*) * (right->count - 1));
            --right->count;
        } else {
            MergeInner(node, parent->keys[0], right);
            RemoveChild(parent, 1);
        }
    }
}
