import { startPage } from './app/startup/startup';

void startPage();
