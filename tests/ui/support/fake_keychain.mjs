// An in-memory credential store with the native Keychain object's rules,
// including the ones for a missing or locked Secret Service.
export class FakeKeychain {
  constructor({available = true} = {}) {
    this.available = available;
    this.items = new Map();
    this.run = new Map();  // what an unavailable store keeps for this run
    this.calls = [];
  }

  async get(name) {
    this.calls.push(['get', name]);
    if (!this.available)
      return this.run.get(name) ?? null;
    return this.items.get(name) ?? null;
  }

  async set(name, secret) {
    this.calls.push(['set', name]);
    if (!this.available) {
      if (name === 'access')
        this.run.set(name, secret);
      return false;
    }
    this.items.set(name, secret);
    return true;
  }

  async remove(name) {
    this.calls.push(['remove', name]);
    this.run.delete(name);
    return this.available ? this.items.delete(name) : false;
  }

  async keep(name, candidate) {
    this.calls.push(['keep', name]);
    if (!this.available) {
      if (!this.run.has(name))
        this.run.set(name, candidate);
      return this.run.get(name);
    }
    if (!this.items.has(name))
      this.items.set(name, candidate);
    return this.items.get(name);
  }
}
