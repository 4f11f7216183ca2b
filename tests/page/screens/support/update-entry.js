// The page script with a handle on its update state, for the tests of how the screens follow
// update-state changes while nothing in the page changes that state yet.
import '../../../../page/src/main.js';
import { setUpdateState } from '../../../../page/src/ui/update-state.js';

window.__setUpdateState = setUpdateState;
