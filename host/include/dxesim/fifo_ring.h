// A first-in first-out queue in one growing array: pushing and popping move
// no element and allocate nothing once the array has grown to the most the
// queue has held.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace dxesim {

template <typename T>
class FifoRing {
 public:
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  // The ith element from the oldest.
  T& operator[](std::size_t i) { return items_[(head_ + i) & (items_.size() - 1)]; }
  const T& operator[](std::size_t i) const { return items_[(head_ + i) & (items_.size() - 1)]; }
  T& front() { return items_[head_]; }
  // Where the push `later` pushes from now writes, if the ring does not grow
  // before (for asking the caches for it ahead); nullptr before the first push.
  const T* PlaceOfPush(std::size_t later) const {
    return items_.empty() ? nullptr : &items_[(head_ + count_ + later) & (items_.size() - 1)];
  }

  void push_back(const T& item) {
    if (count_ == items_.size()) Grow();
    items_[(head_ + count_) & (items_.size() - 1)] = item;
    ++count_;
  }
  void pop_front() {
    head_ = (head_ + 1) & (items_.size() - 1);
    --count_;
  }

 private:
  static constexpr std::size_t kFirstCapacity = 64;  // a power of two, as every capacity is

  void Grow() {
    std::vector<T> grown(items_.empty() ? kFirstCapacity : 2 * items_.size());
    for (std::size_t i = 0; i < count_; ++i) grown[i] = std::move((*this)[i]);
    items_ = std::move(grown);
    head_ = 0;
  }

  std::vector<T> items_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

}  // namespace dxesim
