#pragma once

#include <cstddef>
#include <vector>

namespace zdv::capture {

// A hash table of small keys to small values in one flat array (open addressing, linear probing,
// removal by shifting back): a lookup touches one or two cache lines and nothing is allocated
// once the table has grown to the most keys held at once.
template <typename Key, typename Value, typename Hash>
class KeyTable {
  public:
    KeyTable() : m_slots(kFirstSlots) {}

    Value* Find(const Key& key) {
        for (std::size_t i = Home(key);; i = Next(i)) {
            Slot& s = m_slots[i];
            if (!s.used) {
                return nullptr;
            }
            if (s.key == key) {
                return &s.value;
            }
        }
    }

    // The key's value, made from `value` when the key was not there.
    Value& Insert(const Key& key, const Value& value) {
        if ((m_size + 1) * 2 > m_slots.size()) {
            Grow();
        }
        for (std::size_t i = Home(key);; i = Next(i)) {
            Slot& s = m_slots[i];
            if (!s.used) {
                s = Slot{key, value, true};
                ++m_size;
                return s.value;
            }
            if (s.key == key) {
                return s.value;
            }
        }
    }

    void Erase(const Key& key) {
        std::size_t hole = Home(key);
        for (;; hole = Next(hole)) {
            if (!m_slots[hole].used) {
                return;
            }
            if (m_slots[hole].key == key) {
                break;
            }
        }
        // The keys after the hole that would no longer be found move into it.
        for (std::size_t i = Next(hole); m_slots[i].used; i = Next(i)) {
            const std::size_t home = Home(m_slots[i].key);
            const bool between =
                hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
            if (!between) {
                m_slots[hole] = m_slots[i];
                hole = i;
            }
        }
        m_slots[hole].used = false;
        --m_size;
    }

    std::size_t Size() const { return m_size; }

  private:
    static constexpr std::size_t kFirstSlots = 64;  // a power of two
    struct Slot {
        Key key{};
        Value value{};
        bool used = false;
    };

    std::size_t Home(const Key& key) const { return Hash{}(key) & (m_slots.size() - 1); }
    std::size_t Next(std::size_t i) const { return (i + 1) & (m_slots.size() - 1); }

    void Grow() {
        std::vector<Slot> old(m_slots.size() * 2);
        old.swap(m_slots);
        m_size = 0;
        for (const Slot& s : old) {
            if (s.used) {
                Insert(s.key, s.value);
            }
        }
    }

    std::vector<Slot> m_slots;
    std::size_t m_size = 0;
};

}  // namespace zdv::capture
