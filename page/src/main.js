// The page script's entry: the start sequence of the page frame.
import { page } from './frame/state.js';
import { onMenuClick, updateMenuButton } from './frame/menu.js';
import { route } from './frame/route.js';
import { updateStateListener } from './frame/update-listener.js';
import { subscribeUpdateState } from './ui/update-state.js';
import { startUpdateChecker } from './ui/update-checker.js';
import { renderStatus } from './screens/status-screen.js';
import { connectScreens } from './engine/index.js';

page.appRoot = document.getElementById('app');
page.menuButton = document.getElementById('menu');
connectScreens({ route, renderStatus });
page.menuButton.addEventListener('click', onMenuClick);
updateMenuButton();
startUpdateChecker();
subscribeUpdateState(updateStateListener);
route();
